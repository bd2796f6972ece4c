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
#include "Listeners/FileError.h"
#include "Listeners/RequestData.h"
#include "Models/ReplyText.h"
#include "common/FileIo.h"
#include "common/Utils.h"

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

}  // namespace

SendFileListener::~SendFileListener() {
    CloseFile();
}

void SendFileListener::CloseFile() {
    _file = FileIo::FileDescriptor();
    _length = 0;
    _chunkCount = 0;
}

void SendFileListener::ResetClientState() {
    CloseFile();
    std::vector<uint8_t>().swap(_bytes);
}

Message SendFileListener::ProcessAsync(const Message& request, const CancellationToken& token) {
    const DataObject object(request);
    const int32_t step = object.Step();
    if (step == PrepareStep) {
        const std::string name(object.RequiredString("fileName"));
        Utils::EnsureTempDir();  // made again, private, when something removed it
        const auto path = ExchangeFolder::ResolveFile(name);
        if (!path) {
            throw std::runtime_error("File " + ReplyText::Echo(name) + " does not exist");
        }
        const int file = ::open(path->c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (file < 0) {
            ThrowFileError("Could not open the file");
        }
        CloseFile();
        _file = FileIo::FileDescriptor(file);
        MakeChunksAsync(token);
        return Reply("OK");
    }
    if (step == GetStep) {
        const int32_t index = object.RequiredInt32("chunkIndex");
        if (_chunkCount == 0) {
            throw std::logic_error("No chunks available to send");
        }
        if (index < 0 || static_cast<std::size_t>(index) >= _chunkCount) {
            throw ArgumentOutOfRangeException("Chunk index is out of range", "chunkIndex");
        }
        return ChunkReply(static_cast<std::size_t>(index));
    }
    throw ArgumentException("Invalid action", "Data");
}

void SendFileListener::MakeChunksAsync(const CancellationToken& token) {
    if (!_file.IsOpen()) {
        throw std::logic_error("File stream is not initialized");
    }
    token.ThrowIfCancellationRequested();
    struct stat info {};
    if (::fstat(_file.Get(), &info) != 0) {
        ThrowFileError("Could not read the file");
    }
    _length = static_cast<uint64_t>(info.st_size);
    _chunkCount = static_cast<std::size_t>((_length + ChunkSize - 1) / ChunkSize);
}

// The reply's data is the chunk record as the JSON writer writes it; Base64 needs no escape,
// so the text goes straight in.
Message SendFileListener::ChunkReply(std::size_t index) {
    const uint64_t position = static_cast<uint64_t>(index) * ChunkSize;
    const std::size_t wanted = static_cast<std::size_t>(
        std::min<uint64_t>(_length > position ? _length - position : 0, ChunkSize));
    _bytes.resize(ChunkSize);
    const ssize_t got = FileIo::ReadAt(_file.Get(), _bytes.data(), wanted, position);
    if (got < 0) {
        ThrowFileError("Could not read the file");
    }
    if (static_cast<std::size_t>(got) != wanted) {
        throw std::runtime_error("Unable to read beyond the end of the stream.");
    }
    static constexpr std::string_view Head = "{\"chunkIndex\":";
    static constexpr std::string_view Middle = ",\"chunkData\":\"";
    std::string data;
    data.reserve(Head.size() + 24 + Middle.size() + Base64::EncodedLength(wanted) + 2);
    data += Head;
    data += std::to_string(index);
    data += Middle;
    Base64::AppendEncoded(_bytes.data(), wanted, data);
    data += "\"}";
    return Reply(std::move(data));
}

}  // namespace Velloran::Daemon
