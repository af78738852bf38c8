target_sources(cmd PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/detector_steps.cpp
  ${CMAKE_CURRENT_LIST_DIR}/detectors_setup.cpp
)
target_link_libraries(cmd PUBLIC textsearch usaddr termtables docsim commonnames tld creditcard
                      PRIVATE dep::re2 dep::json)
