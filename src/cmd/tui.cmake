target_sources(cmd PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/tui_model.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tui_terminal.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tui_command.cpp
)
target_link_libraries(cmd PRIVATE dep::curses)
