# The detector steps and the File record they fill, a library apart from the rest of cmd: the
# fuzz build (which configures no cmd library) and the detector tests link these very objects
# instead of compiling them again.
add_library(cmd_detection STATIC
  ${CMAKE_CURRENT_LIST_DIR}/detector_steps.cpp
  ${CMAKE_CURRENT_LIST_DIR}/detectors_setup.cpp
  ${CMAKE_CURRENT_LIST_DIR}/file.cpp
  ${CMAKE_CURRENT_LIST_DIR}/file_json.cpp
)
target_include_directories(cmd_detection PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(cmd_detection PUBLIC textsearch usaddr termtables docsim commonnames tld creditcard
                      strutil fileutil dz_common dep::fmt PRIVATE dep::re2 dep::json)
