# The steps themselves are the cmd_detection library (src/cmd/detection.cmake).
target_link_libraries(cmd PUBLIC cmd_detection PRIVATE dep::re2 dep::json)
