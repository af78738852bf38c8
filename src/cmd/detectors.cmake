target_sources(cmd PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/detector_steps.cpp
)
