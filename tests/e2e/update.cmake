if(TARGET velmorandi)
  # Copies and checksums the whole executable, which is slow in the sanitized build.
  velmorandi_test(e2e_update_test SOURCES update_test.cpp LABELS plain_only)
  if(TARGET e2e_update_test)
    target_compile_definitions(e2e_update_test PRIVATE VELMORANDI_EXE="$<TARGET_FILE:velmorandi>")
    add_dependencies(e2e_update_test velmorandi)
  endif()
endif()
