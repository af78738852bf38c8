if(TARGET velmorandi)
  # Fixtures are made at test time with imagemagick, img2pdf, gzip, tar, zip and openpyxl.
  velmorandi_test(e2e_scan_test SOURCES scan_test.cpp scan_readers_test.cpp scan_disk_full_test.cpp
    LIBS dep::sqlite dep::json dep::zip)
  velmorandi_test(e2e_scan_ocr_test SOURCES scan_ocr_test.cpp LIBS dep::sqlite dep::json dep::zlib
    LABELS plain_only)
  # A minute or more: its stand-ins that sleep are ended by their idle bound.
  velmorandi_test(e2e_scan_hostile_test SOURCES scan_hostile_test.cpp LIBS dep::sqlite dep::json
    LABELS plain_only)
  # The scanner with a way to stop its scan after some writes, which the shipped one lacks.
  add_executable(velmorandi_stopping ${CMAKE_CURRENT_LIST_DIR}/stopping_scanner_main.cpp)
  target_link_libraries(velmorandi_stopping PRIVATE cmd velmorandi_version)
  # The scanner whose readers run the tests' stand-in for a reader taken over by its file.
  add_executable(velmorandi_standin ${CMAKE_CURRENT_LIST_DIR}/standin_scanner_main.cpp)
  target_link_libraries(velmorandi_standin PRIVATE cmd textextract velmorandi_version)
  foreach(t e2e_scan_test e2e_scan_ocr_test e2e_scan_hostile_test)
    if(TARGET ${t})
      target_compile_definitions(${t} PRIVATE VELMORANDI_EXE="$<TARGET_FILE:velmorandi>"
        VELMORANDI_STOPPING_EXE="$<TARGET_FILE:velmorandi_stopping>"
        VELMORANDI_STANDIN_EXE="$<TARGET_FILE:velmorandi_standin>")
      add_dependencies(${t} velmorandi velmorandi_stopping velmorandi_standin)
    endif()
  endforeach()
endif()

# The shapes of the hostile fixtures (hostile_fixtures.h); GMime reads the mailboxes back.
if(TARGET cmd)
  velmorandi_test(e2e_hostile_fixtures_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/hostile_fixtures_test.cpp LIBS cmd dep::zip dep::zlib)
endif()
