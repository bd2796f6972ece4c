#include "Listeners/ReceiveFileListener.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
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

// Folds ASCII letters only, so the result does not depend on the locale. Texts of different length
// are unequal, because std::equal is given both ends.
bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

// The exchange folder, made again (private) when something removed it, and refused when it
// is not this user's alone.
std::filesystem::path TrustedFolder() {
    Utils::EnsureTempDir();
    if (!Utils::IsTempDirTrusted()) {
        throw std::runtime_error("The exchange folder is missing or not private to this user");
    }
    return ExchangeFolder::Root();
}

}  // namespace

// The file an upload is assembled in: private to this user, in the exchange folder, and
// nameless (O_TMPFILE) until it has passed its checks, so an abandoned or failed upload, or
// a service that dies, leaves nothing. Where the file system has no nameless files it is a
// hidden random name, removed unless stored.
class ReceiveFileListener::UploadFile {
public:
    explicit UploadFile(const std::filesystem::path& folder) : _folder(folder) {
        _fd = FileIo::FileDescriptor(::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
        if (!_fd.IsOpen() && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
            _path = folder / ("." + Utils::RandomString(16) + ".part");
            _fd = FileIo::FileDescriptor(
                ::open(_path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        }
        if (!_fd.IsOpen())
            ThrowFileError("Could not create the file");
    }
    ~UploadFile() {
        if (!_path.empty())
            ::unlink(_path.c_str());
    }
    UploadFile(const UploadFile&) = delete;
    UploadFile& operator=(const UploadFile&) = delete;

    void WriteAt(const uint8_t* bytes, std::size_t count, int64_t offset) {
        if (!FileIo::WriteAt(_fd.Get(), bytes, count, static_cast<uint64_t>(offset)))
            ThrowFileError("Could not write the file");
    }
    std::size_t ReadAt(uint8_t* bytes, std::size_t count, int64_t offset) const {
        const ssize_t got = FileIo::ReadAt(_fd.Get(), bytes, count, static_cast<uint64_t>(offset));
        if (got < 0)
            ThrowFileError("Could not read the file");
        return static_cast<std::size_t>(got);
    }
    // Gives the file its name in the folder; it is no longer removed afterwards.
    void Store(const std::string& name) {
        const std::filesystem::path target = _folder / name;
        if (_path.empty()) {
            const std::string self = "/proc/self/fd/" + std::to_string(_fd.Get());
            if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) != 0)
                ThrowFileError("Could not create the file");
        } else {
            if (::rename(_path.c_str(), target.c_str()) != 0)
                ThrowFileError("Could not create the file");
            _path.clear();
        }
    }

private:
    std::filesystem::path _folder;
    std::filesystem::path _path;  // only for a named file
    FileIo::FileDescriptor _fd;
};

ReceiveFileListener::Upload::Upload(FileMetadata metadata)
    : Metadata(std::move(metadata)), Layout(Metadata.FileSize, Metadata.TotalChunks) {}

// Constructor and destructor are defined here because the header only declares UploadFile, and
// destroying the unique_ptr to it needs the complete type.
ReceiveFileListener::ReceiveFileListener() = default;
ReceiveFileListener::~ReceiveFileListener() = default;

void ReceiveFileListener::ResetClientState() {
    _upload.reset();
    _finished = false;
    std::vector<uint8_t>().swap(_bytes);
}

// What would only fail after the last chunk is refused before the first one.
void ReceiveFileListener::CheckMetadata(const FileMetadata& metadata) {
    if (metadata.FileSize < 0) {
        throw ArgumentOutOfRangeException("Invalid metadata", "fileSize");
    }
    if (metadata.FileSize > MaxFileSize) {
        throw std::length_error("File size " + std::to_string(metadata.FileSize) +
                                " exceeds the limit of " + std::to_string(MaxFileSize) + " bytes");
    }
    // Every chunk but that of an empty file carries at least one byte.
    if (metadata.TotalChunks > std::max<int64_t>(metadata.FileSize, 1)) {
        throw std::length_error("Total chunks " + std::to_string(metadata.TotalChunks) +
                                " is more than a file of " + std::to_string(metadata.FileSize) +
                                " bytes can have");
    }
    const std::string_view hash = metadata.FileHash ? *metadata.FileHash : std::string_view();
    if (hash.size() != 64 || !std::all_of(hash.begin(), hash.end(), [](char c) {
            return std::isxdigit(static_cast<unsigned char>(c)) != 0;
        })) {
        throw ArgumentException("Invalid metadata", "fileHash");
    }
    // The stored name: 16 characters, "_" and the extension.
    if (17 + ExtensionOf(metadata.OriginalFileName.value_or("")).size() > NAME_MAX) {
        ThrowFileError("Could not create the file", ENAMETOOLONG);
    }
}

Message ReceiveFileListener::ProcessAsync(const Message& request, const CancellationToken& token) {
    const DataObject object(request);
    const int32_t step = object.Step();
    if (step == MetadataStep) {
        FileMetadata metadata = object.ReadFileMetadata();
        // Whatever the outcome, the page has started a new upload: drop the old one.
        _upload.reset();
        _finished = false;
        CheckMetadata(metadata);
        _upload.emplace(std::move(metadata));
        return Reply("OK");
    }
    if (step == ChunkStep) {
        if (!_upload) {
            if (_finished) {
                object.ReadFileChunk();  // read as any chunk, then left unused
                return Reply("OK");
            }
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
    try {
        WriteChunk(upload, chunk.ChunkIndex);
    } catch (...) {
        // No space, an I/O error, a chunk with no place: the upload cannot finish, and its
        // file (nameless) goes with it, so the space is free again at once.
        _upload.reset();
        throw;
    }
    if (upload.Layout.Received() != upload.Metadata.TotalChunks) {
        return Reply("OK");
    }
    return MakeFileAsync(token);
}

void ReceiveFileListener::WriteChunk(Upload& upload, int64_t index) {
    const auto length = static_cast<int64_t>(_bytes.size());
    const int64_t offset = upload.Layout.Locate(index, length);
    if (!upload.File) {
        upload.File = std::make_unique<UploadFile>(TrustedFolder());
    }
    upload.File->WriteAt(_bytes.data(), _bytes.size(), offset);
    const bool inOrder = index == upload.Layout.InOrderChunks();
    if (index < upload.Layout.InOrderChunks()) {
        upload.HashStale = true;  // bytes already hashed were replaced
    }
    const ChunkLayout::Joined joined = upload.Layout.Add(index, length);
    if (!inOrder || upload.HashStale) {
        return;
    }
    if (!upload.Hash) {
        upload.Hash = std::make_unique<BackgroundSha256>();
    }
    upload.Hash->Add(_bytes);
    HashFromFile(upload, joined.From, joined.To);
}

void ReceiveFileListener::HashFromFile(Upload& upload, int64_t from, int64_t to) {
    constexpr int64_t Piece = 1 << 20;
    for (int64_t at = from; at < to && !upload.HashStale;) {
        _bytes.resize(static_cast<std::size_t>(std::min(Piece, to - at)));
        const std::size_t got = upload.File->ReadAt(_bytes.data(), _bytes.size(), at);
        if (got != _bytes.size()) {
            upload.HashStale = true;  // the sizes do not add up; the size check will tell
            return;
        }
        upload.Hash->Add(_bytes);
        at += static_cast<int64_t>(got);
    }
}

std::string ReceiveFileListener::HashOfFile(const UploadFile& file, int64_t length) {
    Sha256 hash;
    constexpr int64_t Piece = 1 << 20;
    for (int64_t at = 0; at < length;) {
        _bytes.resize(static_cast<std::size_t>(std::min(Piece, length - at)));
        const std::size_t got = file.ReadAt(_bytes.data(), _bytes.size(), at);
        if (got == 0) {
            break;
        }
        hash.Update(_bytes.data(), got);
        at += static_cast<int64_t>(got);
    }
    return hash.FinalHexUpper();
}

Message ReceiveFileListener::MakeFileAsync(const CancellationToken& /*token*/) {
    if (!_upload) {
        throw std::logic_error("Metadata must be received before making file");
    }
    // The upload ends here, stored or failed; its file goes unless it is stored. Chunks
    // that still come change nothing until the next metadata step.
    struct End {
        std::optional<Upload>& Current;
        bool& Finished;
        ~End() {
            Current.reset();
            Finished = true;
        }
    } end{_upload, _finished};
    Upload& upload = *_upload;
    const std::filesystem::path folder = TrustedFolder();
    const std::string storedName =
        Utils::RandomString(16) + "_" + ExtensionOf(upload.Metadata.OriginalFileName.value_or(""));
    upload.Metadata.FileName = storedName;

    if (!upload.File) {
        upload.File = std::make_unique<UploadFile>(folder);
    }
    // Every chunk has arrived, so the in-order part is the whole upload.
    const int64_t length = upload.Layout.InOrderBytes();
    if (length != upload.Metadata.FileSize) {
        throw std::runtime_error("File size mismatch: expected " +
                                 std::to_string(upload.Metadata.FileSize) + ", got " +
                                 std::to_string(length));
    }
    const std::string digest = !upload.HashStale && upload.Hash ? upload.Hash->FinalHexUpper()
                                                                : HashOfFile(*upload.File, length);
    std::vector<uint8_t>().swap(_bytes);
    const std::string announcedHash = upload.Metadata.FileHash.value_or("");
    if (!EqualsIgnoreCase(digest, announcedHash)) {
        throw std::runtime_error("File hash mismatch: expected " + announcedHash + ", got " +
                                 digest);
    }
    upload.File->Store(storedName);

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
    // The folder part is cut first so that a dot in it does not count: "dir.d/readme" gives "",
    // while "a.tar.gz" gives ".gz".
    const std::size_t separator = fileName.find_last_of("/\\");
    const std::string_view leaf =
        separator == std::string_view::npos ? fileName : fileName.substr(separator + 1);
    const std::size_t dot = leaf.rfind('.');
    if (dot == std::string_view::npos || dot + 1 == leaf.size()) {
        return {};
    }
    const std::string_view extension = leaf.substr(dot);
    // The name later reaches the system as a C string, which a NUL would cut short; the stored
    // name would then differ from the reported one.
    if (extension.find('\0') != std::string_view::npos) {
        return {};
    }
    return std::string(extension);
}

}  // namespace Velloran::Daemon
