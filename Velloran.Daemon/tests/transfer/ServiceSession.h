#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "DaemonDriver.h"

namespace Velloran::Testing {

// The real service, started as a browser starts its native-messaging host (through the
// service driver of the core tests), with the requests of a page's file transfer.
class ServiceSession {
public:
    ServiceSession();
    // The service started through `launcher` (a program that ends by running the service it
    // is given as its last two arguments: the service and its native-messaging argument).
    explicit ServiceSession(std::vector<std::string> launcher);

    // Sends one raw frame body and returns the reply body (nullopt when none came).
    std::optional<std::string> RequestRaw(const std::string& body, double timeoutSeconds = 30);
    // Sends {"action":action,"data":data} (no "data" when absent) and returns the reply.
    nlohmann::json Request(int32_t action, const std::optional<std::string>& data);
    // A request to the upload (1) or download (2) listener whose data is `object`.
    nlohmann::json Step(int32_t action, const nlohmann::json& object) {
        return Request(action, object.dump());
    }
    // Closes the input as the browser does and returns the exit code.
    std::optional<int> Finish();
    pid_t Pid() const { return _driver.Pid(); }

private:
    Daemon::Testing::DaemonDriver _driver;
};

// The text of an error reply (error code 2) / the data of a good one (error code 0); a
// reply of the other kind fails the test.
std::string ErrorOf(const nlohmann::json& reply);
std::string DataOf(const nlohmann::json& reply);

// The exchange folder the service (and this test process) uses.
std::filesystem::path ExchangeFolderPath();

std::string Sha256Hex(const std::string& bytes);
std::string Base64Encode(const std::string& bytes);
std::string Base64Decode(const std::string& text);
// Deterministic bytes that look like a file's content.
std::string SampleBytes(std::size_t size, uint32_t seed = 1);

// Upload of `bytes` in pieces of `chunkSize`, the chunk steps sent in `order` (all pieces in
// index order when empty). Returns the reply to the last chunk step.
nlohmann::json Upload(ServiceSession& service, const std::string& bytes,
                      const std::string& originalName, std::size_t chunkSize = 524'288,
                      std::vector<int64_t> order = {});
// Prepare + get until the out-of-range error; the reassembled bytes and the chunk count.
struct Download {
    nlohmann::json PrepareReply;
    std::string Bytes;
    std::vector<std::size_t> ChunkSizes;
    std::size_t LargestReplyBody = 0;
    nlohmann::json EndReply;
};
Download DownloadFile(ServiceSession& service, const std::string& name);

}  // namespace Velloran::Testing
