#include "ServiceSession.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <chrono>
#include <random>
#include <stdexcept>

#include "tests/support/TestSupport.h"

namespace Velloran::Testing {

namespace {

constexpr const char* ExtensionOrigin = "chrome-extension://knldjmfmopnpolahpmmgbagdohdnhkik/";

// The launcher's arguments, followed by the service and its argument.
std::vector<std::string> LauncherArguments(const std::vector<std::string>& launcher) {
    std::vector<std::string> arguments(launcher.begin() + 1, launcher.end());
    arguments.push_back((BinDir() / "Velloran.Daemon").string());
    arguments.push_back(ExtensionOrigin);
    return arguments;
}

}  // namespace

ServiceSession::ServiceSession() : _driver(BinDir() / "Velloran.Daemon", {ExtensionOrigin}) {}

ServiceSession::ServiceSession(std::vector<std::string> launcher)
    : _driver(launcher.at(0), LauncherArguments(launcher)) {}

std::optional<std::string> ServiceSession::RequestRaw(const std::string& body,
                                                      double timeoutSeconds) {
    if (!_driver.WriteFrame(body)) {
        return std::nullopt;
    }
    return _driver.ReadFrame(
        std::chrono::milliseconds(static_cast<int64_t>(timeoutSeconds * 1000)));
}

nlohmann::json ServiceSession::Request(int32_t action, const std::optional<std::string>& data) {
    nlohmann::json request = {{"action", action}};
    if (data) {
        // The data travels as a string, so a JSON document inside it is escaped a second time when
        // the request is dumped.
        request["data"] = *data;
    }
    const std::optional<std::string> reply = RequestRaw(request.dump());
    if (!reply) {
        // The request is cut to 200 characters so that a failed chunk step does not print its
        // whole payload.
        throw std::runtime_error("The service sent no reply to " + request.dump().substr(0, 200));
    }
    return nlohmann::json::parse(*reply);
}

std::optional<int> ServiceSession::Finish() {
    _driver.CloseInput();
    return _driver.WaitForExit(std::chrono::seconds(30));
}

std::string ErrorOf(const nlohmann::json& reply) {
    EXPECT_EQ(reply.value("errorCode", -1), 2) << reply.dump();
    return reply.value("errorMessage", "");
}

std::string DataOf(const nlohmann::json& reply) {
    EXPECT_EQ(reply.value("errorCode", -1), 0) << reply.dump();
    return reply.value("data", "");
}

std::filesystem::path ExchangeFolderPath() {
    return std::filesystem::path(std::getenv("XDG_CACHE_HOME")) / "Velloran";
}

std::string Sha256Hex(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    static constexpr char Hex[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        // High half first: byte 0xA7 gives index 10, "a", then index 7, "7".
        text += Hex[digest[i] >> 4];
        text += Hex[digest[i] & 15];
    }
    return text;
}

std::string Base64Encode(const std::string& bytes) {
    // Four characters for each group of three bytes begun: 4 bytes give (4 + 2) / 3 * 4 = 8. The
    // NUL that EVP_EncodeBlock adds falls on the string's own terminator.
    std::string text((bytes.size() + 2) / 3 * 4, '\0');
    EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                    reinterpret_cast<const unsigned char*>(bytes.data()),
                    static_cast<int>(bytes.size()));
    return text;
}

std::string Base64Decode(const std::string& text) {
    std::string bytes(text.size() / 4 * 3, '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                                  reinterpret_cast<const unsigned char*>(text.data()),
                                  static_cast<int>(text.size()));
    if (n < 0) {
        throw std::runtime_error("bad Base64 from the service");
    }
    // EVP_DecodeBlock counts padding as decoded zero bytes. "QQ==" returns 3, and the two "="
    // signs bring that down to 1.
    std::size_t padding = 0;
    if (!text.empty() && text.back() == '=') {
        padding = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
    }
    bytes.resize(static_cast<std::size_t>(n) - padding);
    return bytes;
}

std::string SampleBytes(std::size_t size, uint32_t seed) {
    std::mt19937 random(seed);
    std::string bytes = "%PDF-1.7\n";
    while (bytes.size() < size) {
        bytes += static_cast<char>(random() & 0xFF);
    }
    // Cuts the header when size is below its 9 bytes; size 4 leaves "%PDF".
    bytes.resize(size);
    return bytes;
}

nlohmann::json Upload(ServiceSession& service, const std::string& bytes,
                      const std::string& originalName, std::size_t chunkSize,
                      std::vector<int64_t> order) {
    // Rounds up: 1,048,577 bytes in pieces of 524,288 make 3 chunks. An empty file still counts as
    // one, so a chunk step is sent for it.
    const int64_t total =
        bytes.empty() ? 1 : static_cast<int64_t>((bytes.size() + chunkSize - 1) / chunkSize);
    const nlohmann::json metadataReply = service.Step(1, {{"action", 0},
                                                          {"originalFileName", originalName},
                                                          {"fileSize", bytes.size()},
                                                          {"totalChunks", total},
                                                          {"fileHash", Sha256Hex(bytes)}});
    if (metadataReply.value("data", "") != "OK") {
        return metadataReply;
    }
    if (order.empty()) {
        for (int64_t i = 0; i < total; ++i) {
            order.push_back(i);
        }
    }
    nlohmann::json reply;
    for (const int64_t index : order) {
        const std::size_t offset = static_cast<std::size_t>(index) * chunkSize;
        // An index past the end sends empty chunk data, where substr could throw, so a caller's
        // order may name chunks that do not exist.
        const std::string piece = offset < bytes.size() ? bytes.substr(offset, chunkSize) : "";
        reply = service.Step(
            1, {{"action", 1}, {"chunkIndex", index}, {"chunkData", Base64Encode(piece)}});
    }
    return reply;
}

Download DownloadFile(ServiceSession& service, const std::string& name) {
    Download result;
    // The prepare reply is not checked here; the caller judges it from the result.
    result.PrepareReply = service.Step(2, {{"action", 0}, {"fileName", name}});
    for (int32_t index = 0;; ++index) {
        // Built by hand instead of through Step because the size of the raw reply body is needed
        // below.
        nlohmann::json request = {
            {"action", 2}, {"data", nlohmann::json({{"action", 1}, {"chunkIndex", index}}).dump()}};
        const std::optional<std::string> body = service.RequestRaw(request.dump());
        if (!body) {
            throw std::runtime_error("no reply to a get step");
        }
        const nlohmann::json reply = nlohmann::json::parse(*body);
        // Any non-zero error code ends the loop, so the caller must look at EndReply to tell the
        // normal end from a failure.
        if (reply.value("errorCode", 0) != 0) {
            result.EndReply = reply;
            return result;
        }
        result.LargestReplyBody = std::max(result.LargestReplyBody, body->size());
        const nlohmann::json chunk = nlohmann::json::parse(reply.at("data").get<std::string>());
        if (chunk.at("chunkIndex") != index) {
            throw std::runtime_error("chunk out of order");
        }
        const std::string piece = Base64Decode(chunk.at("chunkData").get<std::string>());
        result.ChunkSizes.push_back(piece.size());
        result.Bytes += piece;
    }
}

}  // namespace Velloran::Testing
