#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Listeners/IMessageListener.h"
#include "common/FileIo.h"

namespace Velloran::Daemon {

// Hands a file of the exchange folder back to the page: a prepare step opens it and counts
// its chunks of ChunkSize bytes, then the page fetches them by index. Each chunk is read and
// encoded when it is asked for, so memory stays near one chunk whatever the file's size.
class SendFileListener : public IMessageListener {
public:
    static constexpr std::size_t ChunkSize = 524'288;

    SendFileListener() = default;
    ~SendFileListener() override;
    SendFileListener(const SendFileListener&) = delete;
    SendFileListener& operator=(const SendFileListener&) = delete;

    MessageAction Action() const override { return MessageAction::SendFile; }
    Message ProcessAsync(const Message& request, const CancellationToken& token) override;
    void ResetClientState() override;

    // Takes the open file as the prepared one: its length fixes the number of chunks.
    void MakeChunksAsync(const CancellationToken& token);

private:
    void CloseFile();
    Message ChunkReply(std::size_t index);

    FileIo::FileDescriptor _file;  // the prepared file, open until the next prepare step or client
    uint64_t _length = 0;
    std::size_t _chunkCount = 0;
    std::vector<uint8_t> _bytes;  // one piece, reused
};

}  // namespace Velloran::Daemon
