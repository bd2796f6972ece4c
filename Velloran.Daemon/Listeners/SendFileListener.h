#pragma once
#include <cstddef>
#include <vector>

#include "Listeners/IMessageListener.h"

namespace Velloran::Daemon {

// Hands a file of the exchange folder back to the page: a prepare step cuts it into Base64
// chunks of ChunkSize bytes held in memory, then the page fetches them by index.
class SendFileListener : public IMessageListener {
public:
    static constexpr std::size_t ChunkSize = 524'288;

    SendFileListener() = default;
    ~SendFileListener() override;
    SendFileListener(const SendFileListener&) = delete;
    SendFileListener& operator=(const SendFileListener&) = delete;

    MessageAction Action() const override { return MessageAction::SendFile; }
    Message ProcessAsync(const Message& request, const CancellationToken& token) override;

    // Fills the chunk list from the open file.
    void MakeChunksAsync(const CancellationToken& token);

private:
    void CloseFile();

    std::vector<FileChunk> _chunks;
    int _file = -1;  // open only while a prepare step runs (or after one failed mid-read)
};

}  // namespace Velloran::Daemon
