/*
 * Performs single blocking HTTP requests through libcurl and hands results back through C-style
 * buffers, files and out-parameters. GET and POST share RequestIntoBuffer, while HEAD and download
 * run their own sequence; all of them build a header list, initialise libcurl, configure a handle
 * with SetOptions, perform, and release in reverse. The write callbacks receive their target
 * through the pointer SetOptions installs, so that target must outlive the transfer. No state is
 * kept here between calls.
 */
#include "native/LibCURLHelper.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "native/CurlTrust.h"

namespace {

// The caller only ever sees bufferSize - 1 bytes, so collecting more would only let a
// large answer grow our memory; the transfer itself still runs to its end.
struct ResponseBytes {
    std::vector<char> Bytes;
    // Largest size Bytes may reach; 0 discards the whole body.
    size_t Limit = 0;
};

// With Limit 9 and two chunks of 6 bytes, the first is taken whole and the second finds room for
// 3. Returning total even when bytes are dropped matters: libcurl treats any other count as a
// write error and aborts the transfer.
size_t CollectResponseBytes(char* data, size_t itemSize, size_t itemCount, void* user) {
    auto* response = static_cast<ResponseBytes*>(user);
    const size_t total = itemSize * itemCount;
    // Taking the smaller value first keeps the unsigned subtraction from wrapping below zero.
    const size_t room = response->Limit - std::min(response->Limit, response->Bytes.size());
    const size_t taken = std::min(room, total);
    response->Bytes.insert(response->Bytes.end(), data, data + taken);
    return total;
}

// libcurl passes an item size of 1, so fwrite's item count is also the byte count. A short write
// therefore returns less than libcurl offered and ends the transfer with CURLE_WRITE_ERROR.
size_t WriteResponseToFile(char* data, size_t itemSize, size_t itemCount, void* user) {
    return std::fwrite(data, itemSize, itemCount, static_cast<FILE*>(user));
}

// The caller owns the returned list and frees it with curl_slist_free_all, which accepts the null
// returned when there are no lines. Null entries in the array are skipped.
curl_slist* BuildHeaderList(const char* const* headerLines, int32_t headerCount) {
    curl_slist* list = nullptr;
    if (headerLines == nullptr)
        return nullptr;
    for (int32_t i = 0; i < headerCount; ++i) {
        if (headerLines[i] == nullptr)
            continue;
        // The append copies the string and returns null on failure while leaving the old list
        // valid, so the result goes into a separate variable first and list can still be freed.
        curl_slist* extended = curl_slist_append(list, headerLines[i]);
        if (extended == nullptr)
            break;
        list = extended;
    }
    return list;
}

// Selects the request method and the body's destination in SetOptions; Get and Download both use
// libcurl's default method, GET.
enum class Export { Get, Post, Head, Download };

// Options in a fixed order; see the table each export shares. The trust and protocol
// settings at the end keep verification on the system store and the URL on http(s).
void SetOptions(CURL* handle, Export kind, const char* url, const char* body, void* writeData,
                curl_slist* headers) {
    // A HEAD answer has no body, so neither a write target nor a write callback is installed for
    // it.
    if (kind != Export::Head)
        curl_easy_setopt(handle, CURLOPT_WRITEDATA, writeData);
    curl_easy_setopt(handle, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(handle, CURLOPT_VERBOSE, 0L);
    curl_easy_setopt(handle, CURLOPT_HEADER, 0L);
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 1L);
    // Keeps libcurl from using signals for time-outs, which would be unsafe in a process with
    // several threads.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    if (kind == Export::Get || kind == Export::Post)
        curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &CollectResponseBytes);
    else if (kind == Export::Download)
        curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &WriteResponseToFile);
    curl_easy_setopt(handle, CURLOPT_SSLCERTTYPE, "PEM");
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    // The value 2 demands that the certificate match the host name, in addition to the chain check
    // above.
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(handle, CURLOPT_URL, url);
    if (kind == Export::Head)
        curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
    if (kind == Export::Post) {
        // POSTFIELDS stores only the pointer and also switches the request to POST, so body must
        // be non-null and stay alive until the transfer ends. RequestIntoBuffer substitutes "" for
        // a null body.
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE, static_cast<long>(std::strlen(body)));
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body);
    }
    // The list is not copied either; callers free it only after the handle is gone.
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(handle, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
    Velloran::CurlTrust::ApplyEnvironmentTrust(handle);
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
}

// GET and POST: one request into a byte vector, then the copy-out the caller relies on.
void RequestIntoBuffer(Export kind, const char* url, const char* body,
                       const char* const* headerLines, int32_t headerCount, char* outputBuffer,
                       int32_t outputBufferSize, int32_t* status) {
    ResponseBytes response;
    // One byte is reserved for the terminating NUL: a buffer of 10 gives a limit of 9. Testing for
    // a positive size first keeps 0 and negative sizes from becoming a huge limit.
    response.Limit = outputBufferSize > 0 ? static_cast<size_t>(outputBufferSize) - 1 : 0;
    long responseCode = 0;
    bool transferred = false;

    curl_slist* headers = BuildHeaderList(headerLines, headerCount);
    // Each successful global init is paired with one global cleanup, after the handle has been
    // released.
    if (curl_global_init(CURL_GLOBAL_ALL) == CURLE_OK) {
        if (CURL* handle = curl_easy_init()) {
            SetOptions(handle, kind, url, body != nullptr ? body : "", &response, headers);
            if (curl_easy_perform(handle) == CURLE_OK) {
                curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &responseCode);
                transferred = true;
            }
            curl_easy_cleanup(handle);
        }
        curl_global_cleanup();
    }
    curl_slist_free_all(headers);

    // A transfer can fail after some bytes have arrived; dropping them keeps a caller from
    // mistaking a partial body for an answer.
    if (!transferred) {
        response.Bytes.clear();
        responseCode = 0;
    }
    if (outputBuffer != nullptr && outputBufferSize > 0) {
        const size_t size = static_cast<size_t>(outputBufferSize);
        // For a 10-byte buffer and a 12-byte body, 9 bytes are kept and the memset writes the
        // final zero. With no body, kept is 0 and the whole buffer is cleared.
        const size_t kept = std::min(size - 1, response.Bytes.size());
        if (kept > 0)
            std::memcpy(outputBuffer, response.Bytes.data(), kept);
        std::memset(outputBuffer + kept, 0, size - kept);
    }
    if (status != nullptr)
        *status = static_cast<int32_t>(responseCode);
}

}  // namespace

extern "C" {

void LibCURLHelper_GET(const char* url, const char* const* headerLines, int32_t headerCount,
                       char* outputBuffer, int32_t outputBufferSize, int32_t* status) {
    RequestIntoBuffer(Export::Get, url, nullptr, headerLines, headerCount, outputBuffer,
                      outputBufferSize, status);
}

void LibCURLHelper_POST(const char* url, const char* body, const char* const* headerLines,
                        int32_t headerCount, char* outputBuffer, int32_t outputBufferSize,
                        int32_t* status) {
    RequestIntoBuffer(Export::Post, url, body, headerLines, headerCount, outputBuffer,
                      outputBufferSize, status);
}

int32_t LibCURLHelper_HEAD(const char* url, const char* const* headerLines, int32_t headerCount,
                           int32_t* status, int64_t* contentLength) {
    // Set before anything can fail, so that every error path reports an unknown length.
    if (contentLength != nullptr)
        *contentLength = -1;
    curl_slist* headers = BuildHeaderList(headerLines, headerCount);
    CURLcode result = curl_global_init(CURL_GLOBAL_ALL);
    if (result == CURLE_OK) {
        if (CURL* handle = curl_easy_init()) {
            SetOptions(handle, Export::Head, url, nullptr, nullptr, headers);
            result = curl_easy_perform(handle);
            if (result == CURLE_OK) {
                long responseCode = 0;
                // libcurl also reports -1 when the answer carries no length, which matches the
                // value set at the start.
                curl_off_t length = -1;
                curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &responseCode);
                curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
                if (status != nullptr)
                    *status = static_cast<int32_t>(responseCode);
                if (contentLength != nullptr)
                    *contentLength = static_cast<int64_t>(length);
            }
            curl_easy_cleanup(handle);
        } else {
            // Global init succeeded, so result still says CURLE_OK here and has to be replaced by
            // an error.
            result = CURLE_FAILED_INIT;
        }
        curl_global_cleanup();
    }
    curl_slist_free_all(headers);
    return static_cast<int32_t>(result);
}

int32_t LibCURLHelper_DownloadFile(const char* url, const char* filePath,
                                   const char* const* headerLines, int32_t headerCount,
                                   int32_t* status) {
    curl_slist* headers = BuildHeaderList(headerLines, headerCount);
    CURLcode result = curl_global_init(CURL_GLOBAL_ALL);
    FILE* file = nullptr;
    if (result == CURLE_OK) {
        CURL* handle = curl_easy_init();
        // The file is opened only once a handle exists, so a failed handle creation does not
        // truncate an existing file.
        if (handle != nullptr && filePath != nullptr)
            file = std::fopen(filePath, "wb");
        if (handle == nullptr || file == nullptr) {
            result = CURLE_FAILED_INIT;
        } else {
            SetOptions(handle, Export::Download, url, nullptr, file, headers);
            result = curl_easy_perform(handle);
            if (result == CURLE_OK) {
                long responseCode = 0;
                curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &responseCode);
                if (status != nullptr)
                    *status = static_cast<int32_t>(responseCode);
            }
        }
        // Reached on both branches: a handle may exist even though the file could not be opened.
        if (handle != nullptr)
            curl_easy_cleanup(handle);
        curl_global_cleanup();
        // A buffered tail that cannot be flushed is a lost write, not a success.
        if (file != nullptr && std::fclose(file) != 0 && result == CURLE_OK)
            result = CURLE_WRITE_ERROR;
    }
    curl_slist_free_all(headers);
    return static_cast<int32_t>(result);
}

}  // extern "C"
