# Web sites (besides pages on loopback) whose pages may open the service's WebSocket:
# origins as the browser sends them, scheme://host[:port], separated by commas, e.g.
#   -DVELLORAN_ALLOWED_ORIGINS="https://sign.example.com,https://portal.example.org"
# Include this file from the folder that defines velloran_daemon_core.
set(VELLORAN_ALLOWED_ORIGINS "" CACHE STRING
    "Origins besides loopback pages that may open the bridge service's WebSocket")
if(VELLORAN_ALLOWED_ORIGINS MATCHES "[\"\\\\]")
  message(FATAL_ERROR "VELLORAN_ALLOWED_ORIGINS must not contain quotes or backslashes")
endif()
set_property(SOURCE ${CMAKE_CURRENT_LIST_DIR}/UpgradePolicy.cpp APPEND PROPERTY
             COMPILE_DEFINITIONS "VELLORAN_ALLOWED_ORIGINS=\"${VELLORAN_ALLOWED_ORIGINS}\"")
