velmorandi_test(cmd_tui_test SOURCES tui_test.cpp LIBS cmd dep::curses)
