target_sources(cmd PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/commands.cpp
  ${CMAKE_CURRENT_LIST_DIR}/app_sets.cpp
  ${CMAKE_CURRENT_LIST_DIR}/db.cpp
  ${CMAKE_CURRENT_LIST_DIR}/db_schema_check.cpp
  ${CMAKE_CURRENT_LIST_DIR}/devlistener.cpp
  ${CMAKE_CURRENT_LIST_DIR}/enumerate.cpp
  ${CMAKE_CURRENT_LIST_DIR}/report.cpp
)
target_link_libraries(cmd PUBLIC fileutil ziputil tmplfuncs
  PRIVATE dep::cli11 dep::sqlite dep::httplib velmorandi_version)
