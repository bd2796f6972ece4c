#include "Listeners/ReceiveFileListener.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "Infrastructure/Exceptions.h"
#include "Infrastructure/ExchangeFolder.h"
#include "Infrastructure/Sha256.h"
#include "Listeners/RequestData.h"
#include "common/Utils.h"

namespace Velloran::Daemon {
namespace {

constexpr int32_t MetadataStep = 0;
constexpr int32_t ChunkStep = 1;

Message Reply(std::string data) {
    Message reply;
    reply._action = static_cast<int32_t>(MessageAction::ReceiveFile);
    reply.Data = std::move(data);
    return reply;
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : _fd(fd) {}
    ~FileDescriptor() {
        if (_fd >= 0) {
            ::close(_fd);
        }
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int Get() const { return _fd; }
    // Closes now so that a failed close (lost write) is reported.
    void Close(const std::filesystem::path& path) {
        const int fd = _fd;
        _fd = -1;
        if (::close(fd) != 0) {
            throw std::filesystem::filesystem_error(
                "Could not write the file", path, std::error_code(errno, std::generic_category()));
        }
    }

private:
    int _fd;
};

void WriteAll(int fd, const uint8_t* bytes, std::size_t count, const std::filesystem::path& path) {
    while (count > 0) {
        const ssize_t n = ::write(fd, bytes, count);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw std::filesystem::filesystem_error(
                "Could not write the file", path, std::error_code(errno, std::generic_category()));
        }
        bytes += n;
        count -= static_cast<std::size_t>(n);
    }
}

}  // namespace

Message ReceiveFileListener::ProcessAsync(const Message& request, const CancellationToken& token) {
    const nlohmann::json object = RequestData::ParseObject(request);
    const int32_t step = RequestData::ReadStep(object);
    if (step == MetadataStep) {
        std::optional<FileMetadata> metadata = AppJsonCtx::ReadFileMetadata(object);
        if (!metadata) {
            throw ArgumentException("Invalid metadata", "Data");
        }
        // Whatever the outcome, the page has started a new upload: drop the old one.
        _metadata.reset();
        std::vector<FileChunk>().swap(_chunks);
        _heldChunkText = 0;
        if (metadata->FileSize > MaxFileSize) {
            throw std::length_error("File size " + std::to_string(metadata->FileSize) +
                                    " exceeds the limit of " + std::to_string(MaxFileSize) +
                                    " bytes");
        }
        _metadata = std::move(metadata);
        return Reply("OK");
    }
    if (step == ChunkStep) {
        if (!_metadata) {
            throw std::logic_error("Metadata must be received before chunks");
        }
        std::optional<FileChunk> chunk = AppJsonCtx::ReadFileChunk(object);
        if (!chunk) {
            throw ArgumentException("Invalid chunk", "Data");
        }
        const std::size_t textSize = chunk->ChunkData ? chunk->ChunkData->size() : 0;
        if (textSize > MaxHeldChunkText - _heldChunkText) {
            throw std::length_error("Upload exceeds the limit of " + std::to_string(MaxFileSize) +
                                    " bytes");
        }
        _heldChunkText += textSize;
        _chunks.push_back(std::move(*chunk));
        if (static_cast<int64_t>(_chunks.size()) != _metadata->TotalChunks) {
            return Reply("OK");
        }
        return MakeFileAsync(token);
    }
    throw ArgumentException("Invalid action", "Data");
}

Message ReceiveFileListener::MakeFileAsync(const CancellationToken& /*token*/) {
    if (!_metadata) {
        throw std::logic_error("Metadata must be received before making file");
    }
    if (!Utils::IsTempDirTrusted()) {
        throw std::runtime_error("The exchange folder is missing or not private to this user");
    }
    const std::string storedName =
        Utils::RandomString(16) + "_" + ExtensionOf(_metadata->OriginalFileName.value_or(""));
    _metadata->FileName = storedName;

    std::stable_sort(_chunks.begin(), _chunks.end(), [](const FileChunk& a, const FileChunk& b) {
        return a.ChunkIndex < b.ChunkIndex;
    });

    int64_t written = 0;
    std::string digest;
    try {
        WriteChunks(ExchangeFolder::Root() / storedName, written, digest);
    } catch (...) {
        ReleaseChunkText();
        throw;
    }
    ReleaseChunkText();

    if (written != _metadata->FileSize) {
        throw std::runtime_error("File size mismatch: expected " +
                                 std::to_string(_metadata->FileSize) + ", got " +
                                 std::to_string(written));
    }
    const std::string announcedHash = _metadata->FileHash.value_or("");
    if (!EqualsIgnoreCase(digest, announcedHash)) {
        throw std::runtime_error("File hash mismatch: expected " + announcedHash + ", got " +
                                 digest);
    }

    std::string data = "{\"status\":\"SUCCESS\",\"fileName\":";
    AppJsonCtx::AppendString(data, std::string_view(storedName));
    data += ",\"originalFileName\":";
    AppJsonCtx::AppendString(data, _metadata->OriginalFileName);
    data += ",\"fileSize\":" + std::to_string(_metadata->FileSize) + ",\"fileHash\":";
    AppJsonCtx::AppendString(data, _metadata->FileHash);
    data += '}';
    return Reply(std::move(data));
}

// One chunk is decoded at a time and hashed on its way to the disk, so the file never
// exists in memory a second time.
void ReceiveFileListener::WriteChunks(const std::filesystem::path& target, int64_t& written,
                                      std::string& digest) {
    FileDescriptor file(
        ::open(target.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (file.Get() < 0) {
        throw std::filesystem::filesystem_error("Could not create the file", target,
                                                std::error_code(errno, std::generic_category()));
    }
    // Nobody else of ours may touch the file while it is assembled.
    ::flock(file.Get(), LOCK_EX | LOCK_NB);

    Sha256 hash;
    std::vector<uint8_t> bytes;
    for (const FileChunk& chunk : _chunks) {
        if (!chunk.ChunkData) {
            throw ArgumentNullException("chunkData");
        }
        Base64::Decode(*chunk.ChunkData, bytes);
        hash.Update(bytes.data(), bytes.size());
        WriteAll(file.Get(), bytes.data(), bytes.size(), target);
        written += static_cast<int64_t>(bytes.size());
    }
    file.Close(target);
    digest = hash.FinalHexUpper();
}

// Once the file has been written the chunk texts can never be used again (the count only
// grows past the total), so only the list entries are kept.
void ReceiveFileListener::ReleaseChunkText() {
    for (FileChunk& chunk : _chunks) {
        if (chunk.ChunkData) {
            std::string().swap(*chunk.ChunkData);
        }
    }
    _heldChunkText = 0;
}

std::string ReceiveFileListener::ExtensionOf(std::string_view fileName) {
    const std::size_t separator = fileName.find_last_of("/\\");
    const std::string_view leaf =
        separator == std::string_view::npos ? fileName : fileName.substr(separator + 1);
    const std::size_t dot = leaf.rfind('.');
    if (dot == std::string_view::npos || dot + 1 == leaf.size()) {
        return {};
    }
    const std::string_view extension = leaf.substr(dot);
    if (extension.find('\0') != std::string_view::npos) {
        return {};
    }
    return std::string(extension);
}

}  // namespace Velloran::Daemon
