# Shared build helpers.

# Precompiled Qt headers. A precompiled header is about 100 MB, so there are
# only two, built once by two anchor targets and reused by every other
# target. Reuse needs the anchor's macros to be defined in the user too:
# -pthread is global for that reason, and a target gets the Widgets header
# only when it links Widgets (or something that brings QT_WIDGETS_LIB).
set(ORVANE_PCH_DIR ${CMAKE_CURRENT_LIST_DIR}/pch)

function(orvane_pch_anchors)
  add_library(orvane_pch_core STATIC ${ORVANE_PCH_DIR}/anchor.cpp)
  target_link_libraries(orvane_pch_core PRIVATE Qt5::Core)
  target_precompile_headers(orvane_pch_core PRIVATE ${ORVANE_PCH_DIR}/qt_core.h)
  add_library(orvane_pch_widgets STATIC ${ORVANE_PCH_DIR}/anchor.cpp)
  target_link_libraries(orvane_pch_widgets PRIVATE Qt5::Widgets)
  target_precompile_headers(orvane_pch_widgets PRIVATE ${ORVANE_PCH_DIR}/qt_widgets.h)
endfunction()

function(orvane_pch target)
  get_target_property(_libs ${target} LINK_LIBRARIES)
  set(_anchor orvane_pch_core)
  if(_libs)
    foreach(_l IN LISTS _libs)
      if(_l MATCHES "Qt5::(Widgets|OpenGL|Svg)|orvane_test_support")
        set(_anchor orvane_pch_widgets)
      endif()
    endforeach()
  endif()
  target_precompile_headers(${target} REUSE_FROM ${_anchor})
endfunction()

# orvane_sanitize(target address|thread): a sanitizer for one test binary.
# The shared precompiled headers are built without it, so the target takes
# the same header as text instead.
function(orvane_sanitize target sanitizer)
  get_target_property(_anchor ${target} PRECOMPILE_HEADERS_REUSE_FROM)
  if(_anchor STREQUAL "orvane_pch_widgets")
    set(_header ${ORVANE_PCH_DIR}/qt_widgets.h)
  else()
    set(_header ${ORVANE_PCH_DIR}/qt_core.h)
  endif()
  target_compile_options(${target} PRIVATE -fsanitize=${sanitizer} -fno-omit-frame-pointer -include ${_header})
  target_link_options(${target} PRIVATE -fsanitize=${sanitizer})
  set_target_properties(${target} PROPERTIES DISABLE_PRECOMPILE_HEADERS ON)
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

# orvane_test(name SOURCES ... [LIBS ...] [LABELS unit|process|e2e] [XVFB] [XVFB_SCREEN WxHxD] [TIMEOUT s])
# One GoogleTest binary is one ctest test. XVFB runs it inside xvfb-run, on a
# 2560x1440x24 screen unless XVFB_SCREEN names another.
function(orvane_test name)
  if(NOT ORVANE_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "XVFB" "TIMEOUT;XVFB_SCREEN" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
  if(NOT A_XVFB_SCREEN)
    set(A_XVFB_SCREEN 2560x1440x24)
  endif()
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE orvane_test_support ${A_LIBS})
  set_target_properties(${name} PROPERTIES AUTOMOC ON AUTORCC ON
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  orvane_pch(${name})
  if(A_XVFB)
    add_test(NAME ${name} COMMAND xvfb-run -a -s "-screen 0 ${A_XVFB_SCREEN}" $<TARGET_FILE:${name}>)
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
  # 77: every test of the program skipped itself (tests/support/test_main.cpp).
  set_tests_properties(${name} PROPERTIES LABELS "${A_LABELS}" TIMEOUT ${A_TIMEOUT} SKIP_RETURN_CODE 77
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
