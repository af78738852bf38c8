target_sources(cmd PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/web_access.cpp
  ${CMAKE_CURRENT_LIST_DIR}/web_handlers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/web_listener.cpp
  ${CMAKE_CURRENT_LIST_DIR}/web_router.cpp
  ${CMAKE_CURRENT_LIST_DIR}/web_server.cpp
)
target_link_libraries(cmd PUBLIC templates tmplfuncs dep::httplib PRIVATE dep::utf8proc dep::crypto)
