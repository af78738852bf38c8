target_sources(cmd PRIVATE ${CMAKE_CURRENT_LIST_DIR}/web_placeholder.cpp)
