target_sources(cmd PRIVATE ${CMAKE_CURRENT_LIST_DIR}/tui_placeholder.cpp)
