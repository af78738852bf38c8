target_sources(cmd PRIVATE ${CMAKE_CURRENT_LIST_DIR}/scan_placeholder.cpp)
