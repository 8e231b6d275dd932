# Build settings of the built-in configuration. A release build passes its
# own values, e.g.
#   cmake --preset release -DVELQUOR_UPDATER_PUBKEY=<base64 of the minisign
#         public-key file> -DFRONTEND_DIR=/path/to/front-end/out
# The default key is a placeholder whose secret half no one holds, so nothing
# verifies against it until a release build sets the maker's key.
set(VELQUOR_UPDATER_ENDPOINT
  "https://objects.brindlemark.example/software/velquor/{{target}}-{{arch}}/latest.json"
  CACHE STRING "Update description address (https; {{target}} and {{arch}} are filled in)")
set(VELQUOR_UPDATER_PUBKEY
  "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgRjcxMTM5MDk3MEI3NTA4NApSV1NFVUxkd0NUa1I5M2tFU0FkWlBYcmUwMnlYb1RYOUUyY0x0VTJXSlZrREdLZGxXa05xWldFUAo="
  CACHE STRING "Base64 of the minisign public-key file that signs updates and the AI catalogue")
set(VELQUOR_AI_MANIFEST_HOST "objects.brindlemark.example"
  CACHE STRING "Host of the assistant's signed download list (served over https)")
set(FRONTEND_DIR "${PROJECT_SOURCE_DIR}/frontend"
  CACHE PATH "Front-end folder embedded into the executable")

if(NOT VELQUOR_UPDATER_ENDPOINT MATCHES "^https://")
  message(FATAL_ERROR "VELQUOR_UPDATER_ENDPOINT must be an https address")
endif()
if(NOT VELQUOR_AI_MANIFEST_HOST MATCHES "^[A-Za-z0-9.-]+(:[0-9]+)?$")
  message(FATAL_ERROR "VELQUOR_AI_MANIFEST_HOST must be a host name, optionally with a port")
endif()
if(NOT VELQUOR_UPDATER_PUBKEY MATCHES "^[A-Za-z0-9+/]+=*$")
  message(FATAL_ERROR "VELQUOR_UPDATER_PUBKEY must be standard base64")
endif()

file(RELATIVE_PATH VELQUOR_FRONTEND_DIST "${PROJECT_SOURCE_DIR}" "${FRONTEND_DIR}")
if(VELQUOR_FRONTEND_DIST MATCHES "^\\.\\.")
  get_filename_component(VELQUOR_FRONTEND_DIST "${FRONTEND_DIR}" NAME)
endif()

configure_file(${CMAKE_CURRENT_LIST_DIR}/build_settings.hpp.in
  ${CMAKE_BINARY_DIR}/generated/config/build_settings.hpp @ONLY)
target_include_directories(velquor_config PRIVATE ${CMAKE_BINARY_DIR}/generated)
