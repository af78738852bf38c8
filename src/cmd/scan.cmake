target_sources(cmd PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/mbox.cpp
  ${CMAKE_CURRENT_LIST_DIR}/scan_file.cpp
  ${CMAKE_CURRENT_LIST_DIR}/scan_pipeline.cpp
  ${CMAKE_CURRENT_LIST_DIR}/scanfile_command.cpp
  ${CMAKE_CURRENT_LIST_DIR}/textextract_command.cpp
)
target_link_libraries(cmd PUBLIC textextract hashutil compressutil ziputil fileutil
                      PRIVATE dep::gmime)
