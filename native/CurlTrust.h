#pragma once
#include <curl/curl.h>

namespace Velloran::CurlTrust {

// Points libcurl at SSL_CERT_FILE / SSL_CERT_DIR when they are set (the OpenSSL
// convention; Debian's libcurl otherwise pins its own bundle). Unset ones keep the system
// trust store. Returns the first failing CURLcode, or CURLE_OK.
CURLcode ApplyEnvironmentTrust(CURL* handle);

}  // namespace Velloran::CurlTrust
