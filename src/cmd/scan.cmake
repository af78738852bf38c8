target_sources(cmd PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/mbox.cpp
  ${CMAKE_CURRENT_LIST_DIR}/scan_file.cpp
  ${CMAKE_CURRENT_LIST_DIR}/scan_pipeline.cpp
  ${CMAKE_CURRENT_LIST_DIR}/scanfile_command.cpp
  ${CMAKE_CURRENT_LIST_DIR}/textextract_command.cpp
)
target_link_libraries(cmd PUBLIC textextract hashutil compressutil ziputil fileutil
                      PRIVATE dlutil)
# GMime is opened at run time on first use (see mbox.cpp): its headers only, not its library.
target_include_directories(cmd SYSTEM PRIVATE $<TARGET_PROPERTY:PkgConfig::GMIME,INTERFACE_INCLUDE_DIRECTORIES>)
target_compile_options(cmd PRIVATE $<TARGET_PROPERTY:PkgConfig::GMIME,INTERFACE_COMPILE_OPTIONS>)
