velmorandi_test(cmd_update_test SOURCES update_test.cpp
  LIBS cmd dep::httplib dep::ssl dep::crypto dep::zip)
