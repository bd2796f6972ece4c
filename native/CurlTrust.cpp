/*
 * Reads the environment on each call and sets the CA file before the CA directory on the given
 * handle, stopping at the first option libcurl refuses.
 */
#include "native/CurlTrust.h"

#include <cstdlib>

namespace Velloran::CurlTrust {

namespace {
const char* NonEmptyEnv(const char* name) {
    const char* value = std::getenv(name);
    // A variable set to an empty string counts as unset.
    return value != nullptr && *value != '\0' ? value : nullptr;
}
}  // namespace

CURLcode ApplyEnvironmentTrust(CURL* handle) {
    if (const char* file = NonEmptyEnv("SSL_CERT_FILE")) {
        if (CURLcode code = curl_easy_setopt(handle, CURLOPT_CAINFO, file); code != CURLE_OK)
            return code;
    }
    if (const char* dir = NonEmptyEnv("SSL_CERT_DIR")) {
        if (CURLcode code = curl_easy_setopt(handle, CURLOPT_CAPATH, dir); code != CURLE_OK)
            return code;
    }
    return CURLE_OK;
}

}  // namespace Velloran::CurlTrust
