# Shared build helpers.

# Precompiled Qt headers, chosen by the heaviest Qt module a target uses.
set(ORVANE_PCH_DIR ${CMAKE_CURRENT_LIST_DIR}/pch)

function(orvane_pch target)
  get_target_property(_libs ${target} LINK_LIBRARIES)
  set(_pch ${ORVANE_PCH_DIR}/qt_core.h)
  if(_libs)
    foreach(_l IN LISTS _libs)
      if(_l MATCHES "Qt5::(Widgets|OpenGL|Svg)")
        set(_pch ${ORVANE_PCH_DIR}/qt_widgets.h)
      endif()
    endforeach()
  endif()
  target_precompile_headers(${target} PRIVATE ${_pch})
endfunction()

# orvane_library(name [STATIC|SHARED] SOURCES ... [LIBS ...])
function(orvane_library name)
  cmake_parse_arguments(A "SHARED" "" "SOURCES;LIBS;PUBLIC_LIBS" ${ARGN})
  if(A_SHARED)
    add_library(${name} SHARED ${A_SOURCES})
  else()
    add_library(${name} STATIC ${A_SOURCES})
  endif()
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${A_PUBLIC_LIBS} PRIVATE ${A_LIBS})
  set_target_properties(${name} PROPERTIES AUTOMOC ON AUTORCC ON)
  orvane_pch(${name})
endfunction()

# orvane_test(name SOURCES ... [LIBS ...] [LABELS unit|process|e2e] [XVFB] [TIMEOUT s])
# One GoogleTest binary is one ctest test. XVFB runs it inside xvfb-run.
function(orvane_test name)
  if(NOT ORVANE_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "XVFB" "TIMEOUT" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE orvane_test_support ${A_LIBS})
  set_target_properties(${name} PROPERTIES AUTOMOC ON AUTORCC ON
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  orvane_pch(${name})
  if(A_XVFB)
    add_test(NAME ${name} COMMAND xvfb-run -a -s "-screen 0 2560x1440x24" $<TARGET_FILE:${name}>)
  else()
    add_test(NAME ${name} COMMAND $<TARGET_FILE:${name}>)
  endif()
  if(NOT A_LABELS)
    set(A_LABELS unit)
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  set(_env "ORVANE_BIN_DIR=${CMAKE_BINARY_DIR}/bin"
           "ORVANE_TEST_BIN_DIR=${CMAKE_BINARY_DIR}/tests"
           "ORVANE_SOURCE_DIR=${PROJECT_SOURCE_DIR}"
           "ORVANE_PYTHON=/usr/bin/python3")
  if(NOT A_XVFB)
    list(APPEND _env "QT_QPA_PLATFORM=offscreen")
  endif()
  set_tests_properties(${name} PROPERTIES LABELS "${A_LABELS}" TIMEOUT ${A_TIMEOUT}
    ENVIRONMENT "${_env};${A_ENV}")
endfunction()

# A small helper program used by tests (a child process, a fake peer).
function(orvane_test_program name)
  if(NOT ORVANE_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS})
  set_target_properties(${name} PROPERTIES AUTOMOC ON
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
endfunction()
