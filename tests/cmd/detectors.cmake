# The detector steps alone (cmd_detection), without the rest of cmd.
velmorandi_test(cmd_detectors_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/detectors_test.cpp
  LIBS cmd_detection dep::re2 dep::json)
