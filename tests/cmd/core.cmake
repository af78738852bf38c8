velmorandi_test(cmd_core_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/db_test.cpp ${CMAKE_CURRENT_LIST_DIR}/file_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/file_json_test.cpp ${CMAKE_CURRENT_LIST_DIR}/enumerate_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/report_test.cpp ${CMAKE_CURRENT_LIST_DIR}/db_schema_check_test.cpp
  LIBS cmd dep::sqlite dep::zip)
velmorandi_test(cmd_core_large_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/enumerate_large_test.cpp
  LIBS cmd dep::sqlite LABELS plain_only)
