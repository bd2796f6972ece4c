#pragma once
// Plain C exports over libcurl's easy interface, shared by the updater and the crash
// reporter. Every call is self-contained: one handle, one request, everything released
// before it returns. Strings are NUL-terminated UTF-8, borrowed for the call; results come
// back only in caller buffers and out-parameters. Peer and host verification are always on;
// SSL_CERT_FILE / SSL_CERT_DIR, when set, replace the system trust store's file / folder.
#include <stdint.h>

#if defined(__GNUC__)
#define LIBCURLHELPER_API __attribute__((visibility("default")))
#else
#define LIBCURLHELPER_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

// GET into outputBuffer: at most outputBufferSize - 1 body bytes, the rest zero-filled.
// status receives the HTTP status, 0 when the transfer failed (the buffer is then all
// zeros). Redirects are not followed. headerLines are "Name: value" lines (headerCount <= 0:
// none, the array is not read); a line naming one of libcurl's own headers replaces it.
LIBCURLHELPER_API void LibCURLHelper_GET(const char* url, const char* const* headerLines,
                                         int32_t headerCount, char* outputBuffer,
                                         int32_t outputBufferSize, int32_t* status);

// POST of body (its length is taken up to the NUL) with the same response handling as GET.
// Without a "Content-Type" header line the body goes as application/x-www-form-urlencoded.
LIBCURLHELPER_API void LibCURLHelper_POST(const char* url, const char* body,
                                          const char* const* headerLines, int32_t headerCount,
                                          char* outputBuffer, int32_t outputBufferSize,
                                          int32_t* status);

// HEAD request. Returns libcurl's CURLcode (0 success, 2 when no handle could be made).
// On success status and contentLength are set (contentLength -1 without a length); on
// failure contentLength is -1 and status is left untouched.
LIBCURLHELPER_API int32_t LibCURLHelper_HEAD(const char* url, const char* const* headerLines,
                                             int32_t headerCount, int32_t* status,
                                             int64_t* contentLength);

// GET streamed into filePath, created or truncated before the request. Returns the
// CURLcode: 2 when the file cannot be opened (no request made). On success status is set
// and the file holds the body, also of an error page; a failed transfer leaves the partial
// file and status untouched.
LIBCURLHELPER_API int32_t LibCURLHelper_DownloadFile(const char* url, const char* filePath,
                                                     const char* const* headerLines,
                                                     int32_t headerCount, int32_t* status);

#ifdef __cplusplus
}
#endif
