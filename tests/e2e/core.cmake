if(TARGET velmorandi)
  velmorandi_test(e2e_core_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/core_test.cpp LIBS dep::sqlite dep::zip util)
  if(TARGET e2e_core_test)
    target_compile_definitions(e2e_core_test PRIVATE VELMORANDI_EXE="$<TARGET_FILE:velmorandi>")
    add_dependencies(e2e_core_test velmorandi)
  endif()
endif()

# The `run` script against a stand-in cmake and program; it needs no target of its own.
velmorandi_test(e2e_run_script_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/run_script_test.cpp)

# The diagnostic listener linked with a release version text and with "dev": the release one
# must never open port 6060. The version text comes from the same template as the real one.
function(velmorandi_listener_check name text expect)
  set(VELMORANDI_VERSION_TEXT "${text}")
  configure_file(${PROJECT_SOURCE_DIR}/src/version.cpp.in ${CMAKE_CURRENT_BINARY_DIR}/${name}_version.cpp @ONLY)
  add_executable(${name} ${CMAKE_CURRENT_LIST_DIR}/devlistener_check.cpp
                 ${PROJECT_SOURCE_DIR}/src/cmd/devlistener.cpp ${CMAKE_CURRENT_BINARY_DIR}/${name}_version.cpp)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PRIVATE strutil dep::httplib Threads::Threads)
  add_test(NAME ${name} COMMAND ${name} ${expect})
  set_tests_properties(${name} PROPERTIES RESOURCE_LOCK port6060)
endfunction()
if(TARGET cmd)
  velmorandi_listener_check(devlistener_release_check "1a2b3c4-1700000000-2023-11-14" closed)
  velmorandi_listener_check(devlistener_dev_check "dev" open)
endif()
