#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Infrastructure/Base64.h"
#include "Listeners/IMessageListener.h"

namespace Velloran::Daemon {

// Takes a file from the page: a metadata step, then one step per Base64 chunk. When the
// announced number of chunks has arrived the file is written into the exchange folder under
// a fresh random name and checked against the announced size and SHA-256.
class ReceiveFileListener : public IMessageListener {
public:
    // Largest file a page may announce.
    static constexpr int64_t MaxFileSize = int64_t{1} << 30;
    // Largest amount of chunk text held for one upload (the Base64 of MaxFileSize).
    static constexpr std::size_t MaxHeldChunkText = (std::size_t{MaxFileSize} + 2) / 3 * 4;

    MessageAction Action() const override { return MessageAction::ReceiveFile; }
    Message ProcessAsync(const Message& request, const CancellationToken& token) override;

    // Assembles, writes and checks the file; the completion reply.
    Message MakeFileAsync(const CancellationToken& token);

    // The extension of an announced name with its dot ("" when there is none): the text
    // from the last dot after the last '/' or '\\'. A trailing dot, or an extension holding
    // a NUL, gives "".
    static std::string ExtensionOf(std::string_view fileName);

private:
    void ReleaseChunkText();
    void WriteChunks(const std::filesystem::path& target, int64_t& written, std::string& digest);

    std::optional<FileMetadata> _metadata;
    std::vector<FileChunk> _chunks;
    std::size_t _heldChunkText = 0;
};

}  // namespace Velloran::Daemon
