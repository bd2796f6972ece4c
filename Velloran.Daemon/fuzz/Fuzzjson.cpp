// Any text as a JSON document for the three records. The streaming reader and the
// parsed-document reader must agree on every input, and neither may fail in any way
// other than JsonException.
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "Models/Message.h"

using namespace Velloran::Daemon;

namespace {

// Each reader's outcome has two layers: the outer optional stays empty when the reader threw
// JsonException, and the inner one is empty when it returned no record. Any other exception type
// is not caught here, so it leaves the fuzz target and ends the run as a failure.
template <class Record, class Same>
void Compare(std::string_view text, std::optional<Record> (*fromText)(std::string_view),
             std::optional<Record> (*fromDocument)(const nlohmann::json&), Same same) {
    // Both start out empty, which stands for "threw" until an assignment succeeds.
    std::optional<std::optional<Record>> streamed, parsed;
    try {
        streamed = fromText(text);
    } catch (const JsonException&) {
    }
    try {
        parsed = fromDocument(AppJsonCtx::Parse(text));
    } catch (const JsonException&) {
    }
    // One reader accepting what the other rejects is a disagreement. The error texts are not
    // compared.
    if (streamed.has_value() != parsed.has_value())
        std::abort();
    if (!streamed)
        return;
    if (streamed->has_value() != parsed->has_value())
        std::abort();
    // The check above makes both inner optionals agree, so testing one is enough before
    // dereferencing both.
    if (*streamed && !same(**streamed, **parsed))
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The view borrows the fuzzer's buffer, which may hold zero bytes and has no terminator.
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // Both arguments name the same overloaded function; the parameter types of Compare pick the
    // text overload first and the document overload second.
    Compare<Message>(text, &AppJsonCtx::ReadMessage, &AppJsonCtx::ReadMessage,
                     [](const Message& a, const Message& b) {
                         return a.ErrorMessage == b.ErrorMessage && a.Data == b.Data &&
                                a._action == b._action && a._errorCode == b._errorCode;
                     });
    Compare<FileMetadata>(text, &AppJsonCtx::ReadFileMetadata, &AppJsonCtx::ReadFileMetadata,
                          [](const FileMetadata& a, const FileMetadata& b) {
                              return a.FileName == b.FileName &&
                                     a.OriginalFileName == b.OriginalFileName &&
                                     a.FileSize == b.FileSize && a.TotalChunks == b.TotalChunks &&
                                     a.FileHash == b.FileHash;
                          });
    Compare<FileChunk>(text, &AppJsonCtx::ReadFileChunk, &AppJsonCtx::ReadFileChunk,
                       [](const FileChunk& a, const FileChunk& b) {
                           return a.ChunkIndex == b.ChunkIndex && a.ChunkData == b.ChunkData;
                       });
    return 0;
}
