# The viewer in headless Chromium; binds port 8080, so it runs under that resource lock.
velmorandi_test(e2e_web_browser_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/web_browser_test.cpp
  LIBS cmd dep::httplib
  LABELS plain_only port8080)
if(TARGET e2e_web_browser_test AND TARGET velmorandi)
  target_compile_definitions(e2e_web_browser_test PRIVATE VELMORANDI_EXE="$<TARGET_FILE:velmorandi>")
  add_dependencies(e2e_web_browser_test velmorandi)
endif()
# `serve` over real connections: refusals, no-store, and an answer while 564 slow and idle
# connections are open. Binds port 8080, so it runs under that resource lock.
velmorandi_test(e2e_web_serve_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/web_serve_test.cpp
  LIBS cmd
  LABELS port8080)
if(TARGET e2e_web_serve_test AND TARGET velmorandi)
  target_compile_definitions(e2e_web_serve_test PRIVATE VELMORANDI_EXE="$<TARGET_FILE:velmorandi>")
  add_dependencies(e2e_web_serve_test velmorandi)
endif()
