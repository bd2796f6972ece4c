// Read and write throughput of the wire format for a 700 KB Base64 chunk reply, next
// to a plain copy of the same bytes.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Connections/FrameCodec.h"
#include "Models/Message.h"

using namespace Velloran::Daemon;
using Clock = std::chrono::steady_clock;

namespace {

std::string Base64Of(size_t bytes) {
    static const char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::mt19937 random(42);
    std::string text(bytes / 3 * 4, 'A');
    for (char& c : text)
        c = alphabet[random() % 64];
    return text;
}

template <class Fn>
double MegabytesPerSecond(size_t bytesPerRun, Fn&& fn) {
    std::vector<double> rates;
    for (int round = 0; round < 7; ++round) {
        constexpr int Runs = 20;
        const auto start = Clock::now();
        for (int i = 0; i < Runs; ++i)
            fn();
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        rates.push_back(bytesPerRun * Runs / seconds / 1e6);
    }
    std::sort(rates.begin(), rates.end());
    return rates[rates.size() / 2];
}

volatile size_t sink;

}  // namespace

int main() {
    // A download reply: the chunk record as JSON text inside the message's data.
    FileChunk chunk;
    chunk.ChunkIndex = 3;
    chunk.ChunkData = Base64Of(524288);  // 512 KiB of file bytes, about 700 KB of Base64
    Message reply;
    reply._action = 2;
    reply.Data = AppJsonCtx::Write(chunk);
    const std::string wire = AppJsonCtx::Write(reply);
    // An upload request: Base64 straight in the data text, as the page sends it.
    Message upload;
    upload._action = 1;
    upload.Data = *chunk.ChunkData;
    const std::string uploadWire = AppJsonCtx::Write(upload);

    std::printf("payload: %zu Base64 chars; reply on the wire %zu bytes\n", chunk.ChunkData->size(),
                wire.size());
    const double write = MegabytesPerSecond(wire.size(), [&] {
        std::string out;
        AppJsonCtx::WriteTo(out, reply);
        sink = out.size();
    });
    const double frame =
        MegabytesPerSecond(wire.size(), [&] { sink = FrameCodec::EncodeFrame(reply).size(); });
    const double read = MegabytesPerSecond(
        wire.size(), [&] { sink = AppJsonCtx::ReadMessage(std::string_view(wire))->Data->size(); });
    const double readUpload = MegabytesPerSecond(uploadWire.size(), [&] {
        sink = AppJsonCtx::ReadMessage(std::string_view(uploadWire))->Data->size();
    });
    std::string copy(wire.size(), '\0');
    const double memcpyRate = MegabytesPerSecond(wire.size(), [&] {
        std::memcpy(copy.data(), wire.data(), wire.size());
        sink = copy[wire.size() / 2];
    });
    std::printf("write Message (chunk reply):  %8.1f MB/s\n", write);
    std::printf("encode frame (chunk reply):   %8.1f MB/s\n", frame);
    std::printf("read Message (chunk reply):   %8.1f MB/s\n", read);
    std::printf("read Message (upload chunk):  %8.1f MB/s\n", readUpload);
    std::printf("memcpy of the same bytes:     %8.1f MB/s\n", memcpyRate);
    return 0;
}
