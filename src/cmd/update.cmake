# Self-update. The three settings reach only the command's own file; the release process sets
# the real endpoint host and public key (the default key is empty, so every update is refused).
set(VELMORANDI_UPDATE_HOST "downloads.velmorandi.example" CACHE STRING
    "HTTPS host (and optional :port) that serves the update archives")
set(VELMORANDI_UPDATE_PUBLIC_KEY "" CACHE STRING
    "Ed25519 public key of the release signer, 64 hexadecimal digits")
set(VELMORANDI_UPDATE_MAX_BYTES "200000000" CACHE STRING
    "Largest update archive, and largest program member, accepted, in bytes")
if(NOT VELMORANDI_UPDATE_MAX_BYTES MATCHES "^[1-9][0-9]*$")
  message(FATAL_ERROR "VELMORANDI_UPDATE_MAX_BYTES must be a positive whole number")
endif()

target_sources(cmd PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/update_app.cpp
  ${CMAKE_CURRENT_LIST_DIR}/update_command.cpp
)
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/update_command.cpp PROPERTIES
  COMPILE_DEFINITIONS
  "VELMORANDI_UPDATE_HOST=\"${VELMORANDI_UPDATE_HOST}\";VELMORANDI_UPDATE_PUBLIC_KEY=\"${VELMORANDI_UPDATE_PUBLIC_KEY}\";VELMORANDI_UPDATE_MAX_BYTES=${VELMORANDI_UPDATE_MAX_BYTES}ULL")
target_link_libraries(cmd PRIVATE hashutil dep::httplib dep::ssl dep::crypto dep::zip)
