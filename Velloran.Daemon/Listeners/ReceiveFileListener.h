#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Infrastructure/Sha256.h"
#include "Listeners/IMessageListener.h"
#include "Listeners/RequestData.h"

namespace Velloran::Daemon {

// Takes a file from the page: a metadata step, then one step per Base64 chunk. Each chunk is
// decoded on arrival into a private file of the exchange folder that has no name yet; when
// every announced index has arrived the file is checked against the announced size and
// SHA-256 and only then given its random stored name. An upload that is abandoned or fails
// leaves no file behind.
class ReceiveFileListener : public IMessageListener {
public:
    class UploadFile;

    // Largest file a page may announce, and the most chunk bytes one upload may send.
    static constexpr int64_t MaxFileSize = int64_t{1} << 30;

    ReceiveFileListener();
    ~ReceiveFileListener() override;

    MessageAction Action() const override { return MessageAction::ReceiveFile; }
    Message ProcessAsync(const Message& request, const CancellationToken& token) override;
    void ResetClientState() override;

    // Checks and stores the file of the finished upload; the completion reply. The upload
    // is over whatever the outcome.
    Message MakeFileAsync(const CancellationToken& token);

    // The extension of an announced name with its dot ("" when there is none): the text
    // from the last dot after the last '/' or '\\'. A trailing dot, or an extension holding
    // a NUL, gives "".
    static std::string ExtensionOf(std::string_view fileName);

private:
    // Where each chunk index's bytes lie in the file, in arrival order of the file.
    struct Piece {
        int64_t Offset = 0;
        int64_t Length = 0;
    };
    struct Upload {
        FileMetadata Metadata;
        std::unique_ptr<UploadFile> File;  // made at the first chunk
        std::map<int64_t, Piece> Pieces;
        int64_t Appended = 0;
        // While the chunks come in index order, each once, the file is hashed as it grows.
        bool InOrder = true;
        std::unique_ptr<BackgroundSha256> Hash;
    };

    Message ReceiveChunk(const FileChunkView& chunk, const CancellationToken& token);

    std::optional<Upload> _upload;
    std::vector<uint8_t> _bytes;  // one decoded chunk, reused
};

}  // namespace Velloran::Daemon
