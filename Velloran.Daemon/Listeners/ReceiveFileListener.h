#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Infrastructure/Sha256.h"
#include "Listeners/ChunkLayout.h"
#include "Listeners/IMessageListener.h"
#include "Listeners/RequestData.h"

namespace Velloran::Daemon {

// Takes a file from the page: a metadata step, then one step per Base64 chunk. Each chunk is
// decoded on arrival and written at its final offset (ChunkLayout) into a private file of the
// exchange folder that has no name yet; when every announced index has arrived the file is
// checked against the announced size and SHA-256 and only then given its random stored name.
// An upload that is abandoned or fails leaves no file behind; one whose file cannot be
// written ends at once, so its space is free again.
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
    struct Upload {
        explicit Upload(FileMetadata metadata);
        FileMetadata Metadata;
        ChunkLayout Layout;
        std::unique_ptr<UploadFile> File;  // made at the first chunk
        // Of the file's in-order part, as it grows; stale once a chunk in it is sent again.
        std::unique_ptr<BackgroundSha256> Hash;
        bool HashStale = false;
    };

    static void CheckMetadata(const FileMetadata& metadata);
    Message ReceiveChunk(const FileChunkView& chunk, const CancellationToken& token);
    // Writes the decoded chunk in place and hashes what became in order.
    void WriteChunk(Upload& upload, int64_t index);
    // SHA-256 of the file's first `length` bytes, read back from it.
    std::string HashOfFile(const UploadFile& file, int64_t length);
    // Reads bytes [from, to) of the file into the running hash.
    void HashFromFile(Upload& upload, int64_t from, int64_t to);

    std::optional<Upload> _upload;
    // The last upload has run its checks: further chunks change nothing.
    bool _finished = false;
    std::vector<uint8_t> _bytes;  // one decoded chunk, reused
};

}  // namespace Velloran::Daemon
