# Small helpers so that each unit's CMakeLists.txt stays a few lines long.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

# sorvik_alone_in_unity_builds(<sources>...)
# In a unity build (CMAKE_UNITY_BUILD, as the test script builds) a source that
# includes Xlib, directly, through GDK's X11 header or through the test screen, is compiled on its own:
# Xlib's macros (None, Status, ...) would break the sources after it.
function(sorvik_alone_in_unity_builds)
  foreach(source IN LISTS ARGN)
    file(STRINGS ${source} x11 REGEX "#include [<\"](X11/|gdk/gdkx.h|tests/support/x_screen.hpp)")
    if(x11)
      set_source_files_properties(${source} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
endfunction()

# sorvik_library(NAME <target> [DEPS <targets/libs>...] [PKG <pkg-config modules>...] [SOURCES <extra, e.g. generated>...])
# Builds every .cpp of the calling folder into one static library (header-only
# folders become an INTERFACE library). Includes are rooted at the repository
# and at the build tree (for generated headers).
function(sorvik_library)
  cmake_parse_arguments(ARG "" "NAME" "DEPS;PKG;SOURCES" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  sorvik_alone_in_unity_builds(${sources})
  list(APPEND sources ${ARG_SOURCES})
  if(sources)
    add_library(${ARG_NAME} STATIC ${sources})
    set(scope PUBLIC)
  else()
    add_library(${ARG_NAME} INTERFACE)
    set(scope INTERFACE)
  endif()
  target_include_directories(${ARG_NAME} ${scope} ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR})
  target_link_libraries(${ARG_NAME} ${scope} Threads::Threads ${ARG_DEPS})
  foreach(pkg IN LISTS ARG_PKG)
    string(MAKE_C_IDENTIFIER "PC_${pkg}" var)
    if(NOT TARGET PkgConfig::${var})
      pkg_check_modules(${var} REQUIRED IMPORTED_TARGET GLOBAL ${pkg})
    endif()
    target_link_libraries(${ARG_NAME} ${scope} PkgConfig::${var})
  endforeach()
endfunction()

find_package(GTest QUIET)

# Test code is built for a quick build rather than speed or a debugger: most of
# a test source's build time is optimising and describing gtest's templates.
# Line tables still give the sanitizers' reports their lines; set this empty
# for full debug information in the tests.
set(SORVIK_TEST_COMPILE_OPTIONS "-O1;-g1" CACHE STRING "Compile options added to test and fuzz-replay sources")

# The main of every test program.
if(GTest_FOUND)
  add_library(sorvik_test_main STATIC ${CMAKE_SOURCE_DIR}/tests/test_main.cpp)
  target_link_libraries(sorvik_test_main PUBLIC Threads::Threads GTest::gtest GTest::gmock)
  target_compile_options(sorvik_test_main PRIVATE ${SORVIK_TEST_COMPILE_OPTIONS})
endif()

# sorvik_tests([LABEL <unit|sim|process|e2e>] [TIMEOUT <seconds>] LIBS <targets>... [ENV <NAME=value>...])
# One program per test folder, <folder>_tests, built from all its *_test.cpp
# (each program links the static libraries again, so fewer programs build
# faster). ctest still runs one entry per file, <folder>_<stem>, which runs only
# that file's tests (--test-file=<stem>.cpp), so a failure names its file, each
# file has its own process, and properties can be set per file. Tests find their
# data through SORVIK_TESTDATA. Every test has a time-out, so a hang (a test,
# or a process it left holding its output) fails the run instead of stalling it.
function(sorvik_tests)
  cmake_parse_arguments(ARG "" "LABEL;TIMEOUT" "LIBS;ENV" ${ARGN})
  if(NOT ARG_LABEL)
    set(ARG_LABEL unit)
  endif()
  if(NOT ARG_TIMEOUT)
    # Generous for a loaded two-core machine; desktop tests wait on real windows.
    if(ARG_LABEL STREQUAL "e2e" OR ARG_LABEL STREQUAL "process")
      set(ARG_TIMEOUT 300)
    else()
      set(ARG_TIMEOUT 600)
    endif()
  endif()
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  set(target ${folder}_tests)
  sorvik_alone_in_unity_builds(${tests})
  add_executable(${target} ${tests})
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} sorvik_test_main)
  target_compile_options(${target} PRIVATE ${SORVIK_TEST_COMPILE_OPTIONS})
  foreach(test IN LISTS tests)
    get_filename_component(stem ${test} NAME_WE)
    add_test(NAME ${folder}_${stem} COMMAND ${target} --test-file=${stem}.cpp)
    set_tests_properties(${folder}_${stem} PROPERTIES LABELS ${ARG_LABEL} TIMEOUT ${ARG_TIMEOUT}
      ENVIRONMENT "SORVIK_TESTDATA=${CMAKE_SOURCE_DIR}/tests/data;SORVIK_BUILD_DIR=${CMAKE_BINARY_DIR};${ARG_ENV}")
  endforeach()
  if(ARG_LABEL MATCHES "^(unit|sim)$")
    sorvik_checked_by_sanitizers(${target})
  endif()
endfunction()

# sorvik_checked_by_sanitizers(<target>...)
# The programs the unit and sim tests run; the sanitizer tree builds only these
# (the `sanitized_tests` target).
function(sorvik_checked_by_sanitizers)
  set_property(GLOBAL APPEND PROPERTY SORVIK_SANITIZED_TEST_TARGETS ${ARGN})
endfunction()
