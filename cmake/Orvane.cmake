# Shared build helpers.

# Precompiled Qt headers. A precompiled header is about 100 MB, so there are
# only two, built once by two anchor targets and reused by every other
# target. Reuse needs the anchor's macros to be defined in the user too:
# -pthread is global for that reason, and a target gets the Widgets header
# only when it links Widgets (or something that brings QT_WIDGETS_LIB).
set(ORVANE_PCH_DIR ${CMAKE_CURRENT_LIST_DIR}/pch)
# Test code: no debug information (gtest's messages carry their own file and
# line) and light optimisation; see orvane_test below.
set(ORVANE_TEST_FLAGS -O1 -g0 CACHE STRING "Optimisation and debug flags of test code")

function(orvane_pch_anchors)
  _orvane_pch_anchor_pair(orvane_pch)
  if(ORVANE_BUILD_TESTS)
    # Test code is compiled with other flags, so it has headers of its own,
    # and so has each sanitizer's test code (built only where a program
    # uses them).
    _orvane_pch_anchor_pair(orvane_pch_test ${ORVANE_TEST_FLAGS})
    foreach(_s address thread)
      _orvane_pch_anchor_pair(orvane_pch_test_${_s} ${ORVANE_TEST_FLAGS} -fsanitize=${_s} -fno-omit-frame-pointer)
      set_target_properties(orvane_pch_test_${_s}_core orvane_pch_test_${_s}_widgets PROPERTIES EXCLUDE_FROM_ALL ON)
    endforeach()
  endif()
endfunction()

function(_orvane_pch_anchor_pair prefix)
  add_library(${prefix}_core STATIC ${ORVANE_PCH_DIR}/anchor.cpp)
  target_link_libraries(${prefix}_core PRIVATE Qt5::Core)
  target_precompile_headers(${prefix}_core PRIVATE ${ORVANE_PCH_DIR}/qt_core.h)
  add_library(${prefix}_widgets STATIC ${ORVANE_PCH_DIR}/anchor.cpp)
  target_link_libraries(${prefix}_widgets PRIVATE Qt5::Widgets)
  target_precompile_headers(${prefix}_widgets PRIVATE ${ORVANE_PCH_DIR}/qt_widgets.h)
  target_compile_options(${prefix}_core PRIVATE ${ARGN})
  target_compile_options(${prefix}_widgets PRIVATE ${ARGN})
endfunction()

# orvane_pch(target [TEST]): reuse the core or the Widgets header; TEST
# takes the ones built with the test flags.
function(orvane_pch target)
  get_target_property(_libs ${target} LINK_LIBRARIES)
  set(_prefix orvane_pch)
  if(ARGV1 STREQUAL "TEST")
    set(_prefix orvane_pch_test)
  endif()
  set(_anchor ${_prefix}_core)
  if(_libs)
    foreach(_l IN LISTS _libs)
      if(_l MATCHES "Qt5::(Widgets|OpenGL|Svg)|orvane_test_support")
        set(_anchor ${_prefix}_widgets)
      endif()
    endforeach()
  endif()
  target_precompile_headers(${target} REUSE_FROM ${_anchor})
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

# Tests. Every orvane_test() of one folder is a ctest test of its own, but
# the folder's tests are built into one GoogleTest program (and one per
# sanitizer): a test runs that program with --orvane_sources=<its sources>,
# and tests/support/test_main.cpp keeps only the test cases written in those
# files. One program per folder saves a link, a moc pass and a precompiled
# header load per test. Test code is compiled with ORVANE_TEST_FLAGS: without
# debug information (gtest's messages carry their own file and line) and
# lightly optimised, while the libraries under test keep the build type's
# flags.
#
# orvane_test(name SOURCES ... [LIBS ...] [LABELS unit|process|e2e] [XVFB]
#             [XVFB_SCREEN WxHxD] [TIMEOUT s] [ENV ...] [ARGS ...] [DEFINES ...]
#             [OWN_PROGRAM])
# XVFB runs it inside xvfb-run, on a 2560x1440x24 screen unless XVFB_SCREEN
# names another. ARGS go to the test program; DEFINES are compile
# definitions of its program (shared by the folder's tests, so they must
# agree). OWN_PROGRAM builds the test
# as a program of its own (one with its own main(), or one that must sit
# in a folder of its own); that program is then the target `name`. Otherwise
# `name` is a utility target, so add_dependencies(name ...) still names what
# the test needs built, and orvane_sanitize(name ...) puts the test into the
# folder's program for that sanitizer.

function(orvane_test name)
  if(NOT ORVANE_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "XVFB;OWN_PROGRAM" "TIMEOUT;XVFB_SCREEN" "SOURCES;LIBS;LABELS;ENV;ARGS;DEFINES" ${ARGN})
  set(_sources)
  set(_mine)
  foreach(_s IN LISTS A_SOURCES)
    get_filename_component(_abs ${_s} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND _sources ${_abs})
    file(RELATIVE_PATH _r ${PROJECT_SOURCE_DIR} ${_abs})
    list(APPEND _mine ${_r})
  endforeach()
  if(A_OWN_PROGRAM)
    add_executable(${name} ${_sources})
    _orvane_test_program_setup(${name} "${A_LIBS}")
    target_compile_definitions(${name} PRIVATE ${A_DEFINES})
    set(_command $<TARGET_FILE:${name}>)
  else()
    add_custom_target(${name})
    # The folder's program is known once the folder is done.
    string(REPLACE ";" "," _mine "${_mine}")
    set(_command $<TARGET_FILE:$<TARGET_PROPERTY:${name},ORVANE_TEST_PROGRAM>> --orvane_sources=${_mine})
  endif()
  set_target_properties(${name} PROPERTIES ORVANE_TEST_SOURCES "${_sources}" ORVANE_TEST_LIBS "${A_LIBS}"
    ORVANE_TEST_DEFINES "${A_DEFINES}" ORVANE_TEST_OWN "${A_OWN_PROGRAM}")
  list(APPEND _command ${A_ARGS})
  # ORVANE_CTEST_NAME names the test in the record of its skipped cases
  # (tests/support/skipped_cases.h).
  set(_env "ORVANE_CTEST_NAME=${name}"
           "ORVANE_BIN_DIR=${CMAKE_BINARY_DIR}/bin"
           "ORVANE_TEST_BIN_DIR=${CMAKE_BINARY_DIR}/tests"
           "ORVANE_SOURCE_DIR=${PROJECT_SOURCE_DIR}"
           "ORVANE_PYTHON=/usr/bin/python3")
  if(A_XVFB)
    if(NOT A_XVFB_SCREEN)
      set(A_XVFB_SCREEN 2560x1440x24)
    endif()
    set(_command xvfb-run -a -s "-screen 0 ${A_XVFB_SCREEN}" ${_command})
  else()
    list(APPEND _env "QT_QPA_PLATFORM=offscreen")
  endif()
  if(NOT A_LABELS)
    set(A_LABELS unit)
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  # The test program reports where it hangs before ctest ends it
  # (tests/support/test_watchdog.h).
  list(APPEND _env "ORVANE_TEST_TIMEOUT=${A_TIMEOUT}")
  add_test(NAME ${name} COMMAND ${_command})
  # 77: every test of the run skipped itself (tests/support/test_main.cpp).
  set_tests_properties(${name} PROPERTIES LABELS "${A_LABELS}" TIMEOUT ${A_TIMEOUT} SKIP_RETURN_CODE 77
    ENVIRONMENT "${_env};${A_ENV}")
  if(NOT A_OWN_PROGRAM)
    get_directory_property(_tests ORVANE_TESTS)
    if(NOT _tests)
      cmake_language(DEFER CALL _orvane_test_folder_done)
    endif()
    set_property(DIRECTORY APPEND PROPERTY ORVANE_TESTS ${name})
  endif()
endfunction()

# orvane_sanitize(test address|thread): build the test with a sanitizer (in
# the folder's program for that sanitizer). The shared precompiled headers
# are built without it, so those programs take the same header as text.
function(orvane_sanitize name sanitizer)
  if(NOT TARGET ${name})
    return()
  endif()
  get_target_property(_own ${name} ORVANE_TEST_OWN)
  if(_own)
    _orvane_apply_sanitizer(${name} ${sanitizer})
  endif()
  set_target_properties(${name} PROPERTIES ORVANE_TEST_SANITIZER ${sanitizer})
endfunction()

function(_orvane_apply_sanitizer target sanitizer)
  target_compile_options(${target} PRIVATE -fsanitize=${sanitizer} -fno-omit-frame-pointer)
  target_link_options(${target} PRIVATE -fsanitize=${sanitizer})
  # The precompiled header built with the same sanitizer and test flags.
  get_target_property(_anchor ${target} PRECOMPILE_HEADERS_REUSE_FROM)
  string(REPLACE "orvane_pch_test_" "orvane_pch_test_${sanitizer}_" _anchor "${_anchor}")
  if(TARGET ${_anchor})
    set_target_properties(${target} PROPERTIES PRECOMPILE_HEADERS_REUSE_FROM ${_anchor})
  else()
    set_target_properties(${target} PROPERTIES DISABLE_PRECOMPILE_HEADERS ON)
  endif()
endfunction()

# Test code: the test flags, the test precompiled headers, no compressed
# debug sections (nothing of it is shipped).
function(_orvane_test_program_setup target libs)
  target_link_libraries(${target} PRIVATE orvane_test_support ${libs})
  target_compile_options(${target} PRIVATE ${ORVANE_TEST_FLAGS})
  target_link_options(${target} PRIVATE LINKER:--compress-debug-sections=none)
  set_target_properties(${target} PROPERTIES AUTOMOC ON AUTORCC ON
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  orvane_pch(${target} TEST)
endfunction()

function(_orvane_test_folder_done)
  get_directory_property(_tests ORVANE_TESTS)
  file(RELATIVE_PATH _rel ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  string(REGEX REPLACE "(^|/)tests(/|$)" "\\2" _stem "${_rel}")
  string(REGEX REPLACE "^/|/$" "" _stem "${_stem}")
  string(REPLACE "/" "_" _stem "${_stem}")
  if(_stem STREQUAL "")
    set(_stem support)
  endif()
  # One program per sanitizer (none included).
  set(_programs)
  foreach(_t IN LISTS _tests)
    get_target_property(_san ${_t} ORVANE_TEST_SANITIZER)
    if(_san STREQUAL "address")
      set(_p ${_stem}_asan_tests)
    elseif(_san)
      set(_p ${_stem}_tsan_tests)
    else()
      set(_p ${_stem}_tests)
    endif()
    set_target_properties(${_t} PROPERTIES ORVANE_TEST_PROGRAM ${_p})
    list(APPEND _programs ${_p})
    get_target_property(_s ${_t} ORVANE_TEST_SOURCES)
    get_target_property(_l ${_t} ORVANE_TEST_LIBS)
    get_target_property(_d ${_t} ORVANE_TEST_DEFINES)
    list(APPEND _sources_${_p} ${_s})
    if(_l)
      list(APPEND _libs_${_p} ${_l})
    endif()
    if(_d)
      list(APPEND _defines_${_p} ${_d})
    endif()
    list(APPEND _members_${_p} ${_t})
    set(_san_${_p} ${_san})
  endforeach()
  list(REMOVE_DUPLICATES _programs)
  foreach(_p IN LISTS _programs)
    list(REMOVE_DUPLICATES _sources_${_p})
    if(_libs_${_p})
      list(REMOVE_DUPLICATES _libs_${_p})
    endif()
    # The program names every source its tests own, so a test case written
    # in a file that no test names fails the run instead of never running.
    set(_owned)
    foreach(_s IN LISTS _sources_${_p})
      file(RELATIVE_PATH _r ${PROJECT_SOURCE_DIR} ${_s})
      list(APPEND _owned ${_r})
    endforeach()
    string(REPLACE ";" "," _owned "${_owned}")
    set(_owned_file ${CMAKE_CURRENT_BINARY_DIR}/${_p}_sources.cpp)
    file(CONFIGURE OUTPUT ${_owned_file} CONTENT "extern const char* const orvane_test_program_sources;\nconst char* const orvane_test_program_sources = \"${_owned}\";\n")
    add_executable(${_p} ${_sources_${_p}} ${_owned_file})
    _orvane_test_program_setup(${_p} "${_libs_${_p}}")
    target_compile_definitions(${_p} PRIVATE ${_defines_${_p}})
    if(_san_${_p})
      _orvane_apply_sanitizer(${_p} ${_san_${_p}})
    endif()
    add_dependencies(${_p} ${_members_${_p}})
  endforeach()
endfunction()

# A small helper program used by tests (a child process, a fake peer).
function(orvane_test_program name)
  if(NOT ORVANE_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS})
  target_compile_options(${name} PRIVATE ${ORVANE_TEST_FLAGS})
  target_link_options(${name} PRIVATE LINKER:--compress-debug-sections=none)
  set_target_properties(${name} PROPERTIES AUTOMOC ON
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
endfunction()
