# The detector steps are compiled straight into the test (as in the fuzz target), so the test
# needs only the detector packages.
velmorandi_test(cmd_detectors_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/detectors_test.cpp
          ${PROJECT_SOURCE_DIR}/src/cmd/detector_steps.cpp
          ${PROJECT_SOURCE_DIR}/src/cmd/detectors_setup.cpp
  LIBS textsearch usaddr termtables docsim commonnames tld creditcard strutil dep::re2 dep::json)
