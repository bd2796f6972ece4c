#include "Listeners/ReceiveFileListener.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "Infrastructure/ArgumentOutOfRangeException.h"
#include "Infrastructure/Base64.h"
#include "Infrastructure/Exceptions.h"
#include "Infrastructure/ExchangeFolder.h"
#include "Listeners/FileError.h"
#include "Models/ReplyText.h"
#include "common/FileIo.h"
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

}  // namespace

// The file an upload is assembled in: private to this user, in the exchange folder, and
// nameless (O_TMPFILE) until it has passed its checks, so an abandoned or failed upload, or
// a service that dies, leaves nothing. Where the file system has no nameless files it is a
// hidden random name, removed unless stored.
class ReceiveFileListener::UploadFile {
public:
    explicit UploadFile(const std::filesystem::path& folder) : _folder(folder) {
        _fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (_fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
            _path = folder / ("." + Utils::RandomString(16) + ".part");
            _fd = ::open(_path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        }
        if (_fd < 0)
            ThrowFileError("Could not create the file", _path.empty() ? folder : _path);
    }
    ~UploadFile() {
        if (_fd >= 0)
            ::close(_fd);
        if (!_path.empty())
            ::unlink(_path.c_str());
    }
    UploadFile(const UploadFile&) = delete;
    UploadFile& operator=(const UploadFile&) = delete;

    void WriteAt(const uint8_t* bytes, std::size_t count, int64_t offset) {
        if (!FileIo::WriteAt(_fd, bytes, count, static_cast<uint64_t>(offset)))
            ThrowFileError("Could not write the file", _folder);
    }
    std::size_t ReadAt(uint8_t* bytes, std::size_t count, int64_t offset) const {
        const ssize_t got = FileIo::ReadAt(_fd, bytes, count, static_cast<uint64_t>(offset));
        if (got < 0)
            ThrowFileError("Could not read the file", _folder);
        return static_cast<std::size_t>(got);
    }
    int64_t Length() const {
        struct stat info {};
        if (::fstat(_fd, &info) != 0)
            ThrowFileError("Could not read the file", _folder);
        return static_cast<int64_t>(info.st_size);
    }
    // Gives the file its name in the folder; it is no longer removed afterwards.
    void Store(const std::string& name) {
        const std::filesystem::path target = _folder / name;
        if (_path.empty()) {
            const std::string self = "/proc/self/fd/" + std::to_string(_fd);
            if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) != 0)
                ThrowFileError("Could not create the file", target);
        } else {
            if (::rename(_path.c_str(), target.c_str()) != 0)
                ThrowFileError("Could not create the file", target);
            _path.clear();
        }
    }

private:
    std::filesystem::path _folder;
    std::filesystem::path _path;  // only for a named file
    int _fd = -1;
};

ReceiveFileListener::ReceiveFileListener() = default;
ReceiveFileListener::~ReceiveFileListener() = default;

void ReceiveFileListener::ResetClientState() {
    _upload.reset();
    std::vector<uint8_t>().swap(_bytes);
}

Message ReceiveFileListener::ProcessAsync(const Message& request, const CancellationToken& token) {
    const DataObject object(request);
    const int32_t step = object.Step();
    if (step == MetadataStep) {
        FileMetadata metadata = object.ReadFileMetadata();
        // Whatever the outcome, the page has started a new upload: drop the old one.
        _upload.reset();
        if (metadata.FileSize > MaxFileSize) {
            throw std::length_error("File size " + std::to_string(metadata.FileSize) +
                                    " exceeds the limit of " + std::to_string(MaxFileSize) +
                                    " bytes");
        }
        // Every chunk but that of an empty file carries at least one byte.
        if (metadata.TotalChunks > std::max<int64_t>(metadata.FileSize, 1)) {
            throw std::length_error("Total chunks " + std::to_string(metadata.TotalChunks) +
                                    " is more than a file of " + std::to_string(metadata.FileSize) +
                                    " bytes can have");
        }
        _upload.emplace();
        _upload->Metadata = std::move(metadata);
        return Reply("OK");
    }
    if (step == ChunkStep) {
        if (!_upload) {
            throw std::logic_error("Metadata must be received before chunks");
        }
        return ReceiveChunk(object.ReadFileChunk(), token);
    }
    throw ArgumentException("Invalid action", "Data");
}

Message ReceiveFileListener::ReceiveChunk(const FileChunkView& chunk,
                                          const CancellationToken& token) {
    Upload& upload = *_upload;
    if (chunk.ChunkIndex < 0 || chunk.ChunkIndex >= upload.Metadata.TotalChunks) {
        throw ArgumentOutOfRangeException("Chunk index is out of range", "chunkIndex");
    }
    if (!chunk.ChunkData) {
        throw ArgumentNullException("chunkData");
    }
    Base64::Decode(*chunk.ChunkData, _bytes);
    const auto length = static_cast<int64_t>(_bytes.size());
    if (length > MaxFileSize - upload.Appended) {
        throw std::length_error("Upload exceeds the limit of " + std::to_string(MaxFileSize) +
                                " bytes");
    }
    if (!upload.File) {
        if (!Utils::IsTempDirTrusted()) {
            throw std::runtime_error("The exchange folder is missing or not private to this user");
        }
        upload.File = std::make_unique<UploadFile>(ExchangeFolder::Root());
    }
    upload.File->WriteAt(_bytes.data(), _bytes.size(), upload.Appended);
    // A repeated index replaces the earlier piece (whose bytes stay unused in the file).
    const auto [place, added] =
        upload.Pieces.insert_or_assign(chunk.ChunkIndex, Piece{upload.Appended, length});
    upload.Appended += length;
    if (upload.InOrder && added && std::next(place) == upload.Pieces.end() &&
        chunk.ChunkIndex == static_cast<int64_t>(upload.Pieces.size()) - 1) {
        if (!upload.Hash) {
            upload.Hash = std::make_unique<BackgroundSha256>();
        }
        upload.Hash->Add(_bytes);
    } else {
        upload.InOrder = false;
    }
    if (static_cast<int64_t>(upload.Pieces.size()) != upload.Metadata.TotalChunks) {
        return Reply("OK");
    }
    return MakeFileAsync(token);
}

Message ReceiveFileListener::MakeFileAsync(const CancellationToken& /*token*/) {
    if (!_upload) {
        throw std::logic_error("Metadata must be received before making file");
    }
    // The upload ends here, stored or failed; its file goes unless it is stored.
    struct End {
        std::optional<Upload>& Current;
        ~End() { Current.reset(); }
    } end{_upload};
    Upload& upload = *_upload;
    if (!Utils::IsTempDirTrusted()) {
        throw std::runtime_error("The exchange folder is missing or not private to this user");
    }
    const std::string storedName =
        Utils::RandomString(16) + "_" + ExtensionOf(upload.Metadata.OriginalFileName.value_or(""));
    upload.Metadata.FileName = storedName;

    std::unique_ptr<UploadFile> file = std::move(upload.File);
    if (!file) {
        file = std::make_unique<UploadFile>(ExchangeFolder::Root());
    }
    int64_t written = 0;
    std::string digest;
    if (upload.InOrder) {
        written = upload.Appended;
        digest = upload.Hash ? upload.Hash->FinalHexUpper() : Sha256().FinalHexUpper();
    } else {
        // Out of order or repeated: copy the pieces in index order into a fresh file.
        auto ordered = std::make_unique<UploadFile>(ExchangeFolder::Root());
        Sha256 hash;
        for (const auto& [index, piece] : upload.Pieces) {
            _bytes.resize(static_cast<std::size_t>(piece.Length));
            const std::size_t got = file->ReadAt(_bytes.data(), _bytes.size(), piece.Offset);
            if (got != _bytes.size()) {
                throw std::runtime_error("Unable to read beyond the end of the stream.");
            }
            hash.Update(_bytes.data(), got);
            ordered->WriteAt(_bytes.data(), got, written);
            written += piece.Length;
        }
        file = std::move(ordered);
        digest = hash.FinalHexUpper();
    }
    std::vector<uint8_t>().swap(_bytes);

    const int64_t length = file->Length();
    if (length != upload.Metadata.FileSize) {
        throw std::runtime_error("File size mismatch: expected " +
                                 std::to_string(upload.Metadata.FileSize) + ", got " +
                                 std::to_string(length));
    }
    const std::string announcedHash = upload.Metadata.FileHash.value_or("");
    if (!EqualsIgnoreCase(digest, announcedHash)) {
        throw std::runtime_error("File hash mismatch: expected " + announcedHash + ", got " +
                                 digest);
    }
    file->Store(storedName);

    std::string data = "{\"status\":\"SUCCESS\",\"fileName\":";
    AppJsonCtx::AppendString(data, std::string_view(storedName));
    data += ",\"originalFileName\":";
    AppJsonCtx::AppendString(data, ReplyText::EchoOptional(upload.Metadata.OriginalFileName));
    data += ",\"fileSize\":" + std::to_string(upload.Metadata.FileSize) + ",\"fileHash\":";
    AppJsonCtx::AppendString(data, ReplyText::EchoOptional(upload.Metadata.FileHash));
    data += '}';
    return Reply(std::move(data));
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
