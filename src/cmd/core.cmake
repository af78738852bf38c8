target_sources(cmd PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/commands.cpp
)
target_link_libraries(cmd PRIVATE dep::cli11 velmorandi_version)
