target_sources(cmd PRIVATE ${CMAKE_CURRENT_LIST_DIR}/update_placeholder.cpp)
