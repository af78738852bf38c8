# velmorandi_test(NAME SOURCES a.cpp b.cpp LIBS lib1 lib2 [LABELS l1 l2] [ENV K=V ...] [INCLUDES dir ...])
# A build may leave a test out (see below), so set its properties through these arguments.
# One gtest binary per call; each test case becomes a CTest test.
# Labels in use: "plain_only" (skipped by the sanitized run: OCR, browser, large end-to-end),
# "port8080" (binds the viewer's fixed port; runs under a resource lock).
include(GoogleTest)

# Test code itself needs little optimisation (the libraries it calls keep theirs); -O1 compiles
# it markedly faster than -O3. In the checked build (clang with the sanitizers) -O0 compiles a
# test file in about 55 % of the time -O1 takes; the code under test stays at the build's -O1.
# No fuzzer runs test code, so there it also goes without the fuzzers' coverage instrumentation,
# which costs about a quarter of a test file's compile time.
# -pthread on all of them, as some libraries' pkg-config flags add it to some tests only.
function(velmorandi_test_flags target)
  target_compile_options(${target} PRIVATE $<$<CONFIG:Release>:-O1>
    $<$<BOOL:${VELMORANDI_FUZZ}>:-O0> $<$<BOOL:${VELMORANDI_FUZZ}>:-fno-sanitize=fuzzer-no-link> -pthread)
endfunction()

# VELMORANDI_PCH parses the headers nearly every test includes once, not once per test file
# (gtest and the object layer dominate a test's compile time). Off by default: ccache caches
# builds without it better; the full test run turns it on for its clean builds.
option(VELMORANDI_PCH "Precompile the headers shared by the tests" OFF)
if(VELMORANDI_PCH AND BUILD_TESTING)
  add_library(velmorandi_test_pch STATIC ${PROJECT_SOURCE_DIR}/cmake/test_pch.cpp)
  target_link_libraries(velmorandi_test_pch PRIVATE GTest::gtest fmt::fmt Threads::Threads)
  target_include_directories(velmorandi_test_pch PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_compile_definitions(velmorandi_test_pch PRIVATE
    VELMORANDI_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    VELMORANDI_BINARY_DIR="${PROJECT_BINARY_DIR}"
    VELMORANDI_SHARED_DIR="${PROJECT_SOURCE_DIR}/../shared")
  velmorandi_test_flags(velmorandi_test_pch)
  target_precompile_headers(velmorandi_test_pch PRIVATE
    <algorithm> <filesystem> <fstream> <map> <memory> <sstream> <string> <thread> <vector>
    <gtest/gtest.h> <fmt/format.h>
    [["doriziveze/core/parser.h"]] [["doriziveze/core/pdf_object.h"]])
endif()

option(VELMORANDI_PLAIN_ENGINE_TESTS "Build the engine's tests that are not plain_only in non-fuzz builds" ON)

if(BUILD_TESTING)
  add_library(velmorandi_test_main OBJECT ${PROJECT_SOURCE_DIR}/tests/test_main.cpp)
  target_link_libraries(velmorandi_test_main PRIVATE GTest::gtest GTest::gmock)
  velmorandi_test_flags(velmorandi_test_main)
endif()

function(velmorandi_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS;ENV;INCLUDES" ${ARGN})
  if(NOT BUILD_TESTING)
    return()
  endif()
  # The checked (sanitized) build never runs plain_only tests, so it does not build them.
  if(VELMORANDI_FUZZ AND "plain_only" IN_LIST T_LABELS)
    return()
  endif()
  # The full test run's plain build leaves out the engine's tests that its checked build runs
  # under the sanitizers; it keeps the scanner's tests (they run the release product) and the
  # plain_only ones.
  if(NOT VELMORANDI_PLAIN_ENGINE_TESTS AND NOT VELMORANDI_FUZZ AND NOT "plain_only" IN_LIST T_LABELS
     AND CMAKE_CURRENT_SOURCE_DIR MATCHES "^${PROJECT_SOURCE_DIR}/tests/doriziveze(/|$)")
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  # Every test sees src/ and fmt and builds with -pthread, so the shared precompiled header fits
  # each of them (clang refuses a header built with other thread settings).
  target_link_libraries(${name} PRIVATE velmorandi_test_main ${T_LIBS} GTest::gtest GTest::gmock
    fmt::fmt Threads::Threads)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${T_INCLUDES})
  velmorandi_test_flags(${name})
  if(TARGET velmorandi_test_pch)
    target_precompile_headers(${name} REUSE_FROM velmorandi_test_pch)
  endif()
  target_compile_definitions(${name} PRIVATE
    VELMORANDI_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    VELMORANDI_BINARY_DIR="${PROJECT_BINARY_DIR}"
    VELMORANDI_SHARED_DIR="${PROJECT_SOURCE_DIR}/../shared")
  # gtest_discover_tests splits every list it is given in its PROPERTIES (two labels or two
  # variables became property names of their own), so the properties are set by a file that
  # CTest includes after the discovered tests, with each list whole.
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR} TEST_LIST ${name}_TESTS)
  set(env "OMP_THREAD_LIMIT=1" ${T_ENV})
  set(lock "")
  if("port8080" IN_LIST T_LABELS)
    set(lock "RESOURCE_LOCK port8080")
  endif()
  set(props_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_properties.cmake")
  file(CONFIGURE OUTPUT "${props_file}" CONTENT [==[
if(@name@_TESTS)
  set_tests_properties(${@name@_TESTS} PROPERTIES LABELS [[@T_LABELS@]] ENVIRONMENT [[@env@]] @lock@)
endif()
]==] @ONLY)
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${props_file}")
endfunction()
