velmorandi_test(cmd_web_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/web_router_test.cpp ${CMAKE_CURRENT_LIST_DIR}/web_handlers_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/web_listener_test.cpp
  LIBS cmd dep::httplib
  ENV TZ=UTC)
