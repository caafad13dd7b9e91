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

# sorvik_tests([LABEL <unit|sim|process|e2e>] LIBS <targets>...)
# One executable per *_test.cpp of the calling folder, so a test file that does
# not build stops only its own executable. Tests find their data through
# SORVIK_TESTDATA.
function(sorvik_tests)
  cmake_parse_arguments(ARG "" "LABEL" "LIBS;ENV" ${ARGN})
  if(NOT ARG_LABEL)
    set(ARG_LABEL unit)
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
    set_tests_properties(${target} PROPERTIES LABELS ${ARG_LABEL}
      ENVIRONMENT "SORVIK_TESTDATA=${CMAKE_SOURCE_DIR}/tests/data;SORVIK_BUILD_DIR=${CMAKE_BINARY_DIR};${ARG_ENV}")
  endforeach()
endfunction()
