# velmorandi_test(NAME SOURCES a.cpp b.cpp LIBS lib1 lib2 [LABELS l1 l2] [ENV K=V ...])
# One gtest binary per call; each test case becomes a CTest test.
# Labels in use: "plain_only" (skipped by the sanitized run: OCR, browser, large end-to-end),
# "port8080" (binds the viewer's fixed port; runs under a resource lock).
include(GoogleTest)
function(velmorandi_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
  if(VELMORANDI_FUZZ OR NOT BUILD_TESTING)
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    VELMORANDI_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    VELMORANDI_BINARY_DIR="${PROJECT_BINARY_DIR}"
    VELMORANDI_SHARED_DIR="${PROJECT_SOURCE_DIR}/../shared")
  set(props "")
  if(T_LABELS)
    list(APPEND props LABELS "${T_LABELS}")
  endif()
  set(env "OMP_THREAD_LIMIT=1" ${T_ENV})
  list(APPEND props ENVIRONMENT "${env}")
  if("port8080" IN_LIST T_LABELS)
    list(APPEND props RESOURCE_LOCK port8080)
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    PROPERTIES ${props})
endfunction()
