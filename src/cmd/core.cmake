target_sources(cmd PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/commands.cpp
  ${CMAKE_CURRENT_LIST_DIR}/db.cpp
  ${CMAKE_CURRENT_LIST_DIR}/file.cpp
  ${CMAKE_CURRENT_LIST_DIR}/file_json.cpp
)
target_link_libraries(cmd PUBLIC fileutil PRIVATE dep::cli11 dep::sqlite velmorandi_version)
