#pragma once
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <vector>

namespace Velloran::Daemon {

// A chunk whose place in the file cannot be known, or that would reach past the announced
// size. The upload it belongs to cannot be assembled in place.
class ChunkPlacementError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Where each chunk of an upload belongs in the file, so that every chunk is written at its
// final offset and the file never needs more room than its announced size, whatever the
// order. A chunk's offset is known when every lower index has arrived (the bytes so far), for
// the last index (the size minus its length), and otherwise when the chunks all have one
// length but the last (index times that length). Bookkeeping: a few numbers, plus one bit per
// chunk for those that arrive ahead of a lower index.
class ChunkLayout {
public:
    ChunkLayout(int64_t fileSize, int64_t totalChunks);

    // Offset of chunk `index` (0 <= index < total) of `length` bytes; throws
    // ChunkPlacementError when it has none within the announced size.
    int64_t Locate(int64_t index, int64_t length) const;

    // Bytes of the file that became the end of the in-order part when a chunk was added.
    struct Joined {
        int64_t From = 0;
        int64_t To = 0;
    };
    // Records chunk `index` as written at Locate's offset. Returns the bytes of chunks that
    // arrived earlier and now follow the in-order part (to be read back and hashed).
    Joined Add(int64_t index, int64_t length);

    // Index of the first chunk that has not arrived; all below it have.
    int64_t InOrderChunks() const { return _inOrderChunks; }
    // Bytes of those chunks.
    int64_t InOrderBytes() const { return _inOrderBytes; }
    // Distinct indexes received.
    int64_t Received() const { return _inOrderChunks + _aheadCount; }
    bool HasArrived(int64_t index) const;

private:
    bool IsLast(int64_t index) const { return index == _totalChunks - 1; }
    bool AnyAheadButTheLast() const;

    int64_t _fileSize;
    int64_t _totalChunks;
    int64_t _inOrderChunks = 0;
    int64_t _inOrderBytes = 0;
    std::optional<int64_t> _stride;      // length of the chunks but the last, once one came
    bool _uniform = true;                // no chunk but the last has had another length
    std::optional<int64_t> _lastLength;  // of the last index, when it came ahead
    std::vector<bool> _ahead;            // made at the first chunk that comes ahead
    int64_t _aheadCount = 0;
};

}  // namespace Velloran::Daemon
