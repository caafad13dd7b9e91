# Small helpers so that each unit's CMakeLists.txt stays a few lines long.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

# sorvik_library(NAME <target> [DEPS <targets/libs>...] [PKG <pkg-config modules>...] [SOURCES <extra, e.g. generated>...])
# Builds every .cpp of the calling folder into one static library (header-only
# folders become an INTERFACE library). Includes are rooted at the repository
# and at the build tree (for generated headers).
function(sorvik_library)
  cmake_parse_arguments(ARG "" "NAME" "DEPS;PKG;SOURCES" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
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

# sorvik_tests([LABEL <unit|sim|process|e2e>] [TIMEOUT <seconds>] LIBS <targets>... [ENV <NAME=value>...])
# One executable per *_test.cpp of the calling folder, so a test file that does
# not build stops only its own executable. Tests find their data through
# SORVIK_TESTDATA. Every test has a time-out, so a hang (a test, or a process
# it left holding its output) fails the run instead of stalling it.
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
  foreach(test IN LISTS tests)
    get_filename_component(stem ${test} NAME_WE)
    set(target ${folder}_${stem})
    add_executable(${target} ${test})
    target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR})
    target_link_libraries(${target} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
    add_test(NAME ${target} COMMAND ${target})
    set_tests_properties(${target} PROPERTIES LABELS ${ARG_LABEL} TIMEOUT ${ARG_TIMEOUT}
      ENVIRONMENT "SORVIK_TESTDATA=${CMAKE_SOURCE_DIR}/tests/data;SORVIK_BUILD_DIR=${CMAKE_BINARY_DIR};${ARG_ENV}")
  endforeach()
endfunction()
