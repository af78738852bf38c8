velmorandi_test(cmd_scan_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/scan_file_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/scan_pipeline_test.cpp
  LIBS cmd dep::zip)
velmorandi_test(cmd_on_demand_libraries_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/on_demand_libraries_test.cpp
  LIBS cmd)
