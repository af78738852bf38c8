if(TARGET velmorandi)
  # Drives the real binary in a tmux pane; slow and timing-sensitive under the sanitizers.
  velmorandi_test(e2e_tui_test SOURCES tui_test.cpp LIBS cmd LABELS plain_only)
  if(TARGET e2e_tui_test)
    target_compile_definitions(e2e_tui_test PRIVATE VELMORANDI_EXE="$<TARGET_FILE:velmorandi>")
    add_dependencies(e2e_tui_test velmorandi)
  endif()
endif()
