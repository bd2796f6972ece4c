#include "Listeners/SendFileListener.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "Infrastructure/ArgumentOutOfRangeException.h"
#include "Infrastructure/Base64.h"
#include "Infrastructure/Exceptions.h"
#include "Infrastructure/ExchangeFolder.h"
#include "Listeners/RequestData.h"

namespace Velloran::Daemon {
namespace {

constexpr int32_t PrepareStep = 0;
constexpr int32_t GetStep = 1;

Message Reply(std::string data) {
    Message reply;
    reply._action = static_cast<int32_t>(MessageAction::SendFile);
    reply.Data = std::move(data);
    return reply;
}

[[noreturn]] void ThrowFileError(const char* what, const std::filesystem::path& path) {
    throw std::filesystem::filesystem_error(what, path,
                                            std::error_code(errno, std::generic_category()));
}

}  // namespace

SendFileListener::~SendFileListener() {
    CloseFile();
}

void SendFileListener::CloseFile() {
    if (_file >= 0) {
        ::close(_file);
        _file = -1;
    }
}

Message SendFileListener::ProcessAsync(const Message& request, const CancellationToken& token) {
    const nlohmann::json object = RequestData::ParseObject(request);
    const int32_t step = RequestData::ReadStep(object);
    if (step == PrepareStep) {
        const std::string& name =
            RequestData::AsString(RequestData::Required(object, "fileName"), "fileName");
        const auto path = ExchangeFolder::ResolveFile(name);
        if (!path) {
            throw std::runtime_error("File " + name + " does not exist");
        }
        CloseFile();
        _file = ::open(path->c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (_file < 0) {
            ThrowFileError("Could not open the file", *path);
        }
        std::vector<FileChunk>().swap(_chunks);
        MakeChunksAsync(token);
        CloseFile();
        return Reply("OK");
    }
    if (step == GetStep) {
        const int32_t index =
            RequestData::AsInt32(RequestData::Required(object, "chunkIndex"), "chunkIndex");
        if (_chunks.empty()) {
            throw std::logic_error("No chunks available to send");
        }
        if (index < 0 || static_cast<std::size_t>(index) >= _chunks.size()) {
            throw ArgumentOutOfRangeException("Chunk index is out of range", "chunkIndex");
        }
        return Reply(AppJsonCtx::Write(_chunks[static_cast<std::size_t>(index)]));
    }
    throw ArgumentException("Invalid action", "Data");
}

// Each piece is read into one reused buffer and encoded straight into its chunk, so the
// file's raw bytes are never held whole.
void SendFileListener::MakeChunksAsync(const CancellationToken& token) {
    if (_file < 0) {
        throw std::logic_error("File stream is not initialized");
    }
    struct stat info {};
    if (::fstat(_file, &info) != 0) {
        ThrowFileError("Could not read the file", {});
    }
    const auto length = static_cast<uint64_t>(info.st_size);
    std::vector<uint8_t> buffer(ChunkSize);
    uint64_t position = 0;
    while (position < length) {
        token.ThrowIfCancellationRequested();
        const std::size_t wanted =
            static_cast<std::size_t>(std::min<uint64_t>(length - position, ChunkSize));
        std::size_t got = 0;
        while (got < wanted) {
            const ssize_t n = ::pread(_file, buffer.data() + got, wanted - got,
                                      static_cast<off_t>(position + got));
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0) {
                ThrowFileError("Could not read the file", {});
            }
            if (n == 0) {
                throw std::runtime_error("Unable to read beyond the end of the stream.");
            }
            got += static_cast<std::size_t>(n);
        }
        FileChunk chunk;
        chunk.ChunkIndex = static_cast<int64_t>(_chunks.size());
        chunk.ChunkData.emplace();
        chunk.ChunkData->reserve(Base64::EncodedLength(wanted));
        Base64::AppendEncoded(buffer.data(), wanted, *chunk.ChunkData);
        _chunks.push_back(std::move(chunk));
        position += wanted;
    }
}

}  // namespace Velloran::Daemon
