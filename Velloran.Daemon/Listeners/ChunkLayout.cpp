#include "Listeners/ChunkLayout.h"

#include <string>

namespace Velloran::Daemon {
namespace {

[[noreturn]] void ThrowOutOfOrder() {
    throw ChunkPlacementError(
        "Chunks sent out of order must all have the same size, except the last one");
}

[[noreturn]] void ThrowTooLarge(int64_t fileSize) {
    throw ChunkPlacementError("File size mismatch: expected " + std::to_string(fileSize) +
                              ", got more");
}

}  // namespace

ChunkLayout::ChunkLayout(int64_t fileSize, int64_t totalChunks)
    : _fileSize(fileSize), _totalChunks(totalChunks) {}

bool ChunkLayout::HasArrived(int64_t index) const {
    if (index < _inOrderChunks) {
        return true;
    }
    return !_ahead.empty() && _ahead[static_cast<std::size_t>(index)];
}

bool ChunkLayout::AnyAheadButTheLast() const {
    const bool lastAhead =
        _totalChunks > 0 && HasArrived(_totalChunks - 1) && _inOrderChunks < _totalChunks;
    return _aheadCount > (lastAhead ? 1 : 0);
}

int64_t ChunkLayout::Locate(int64_t index, int64_t length) const {
    if (index == _inOrderChunks) {
        const int64_t offset = _inOrderBytes;
        // A chunk of another length would shift the ones already written further on.
        if (!IsLast(index) && _stride && length != *_stride && AnyAheadButTheLast()) {
            ThrowOutOfOrder();
        }
        if (offset > _fileSize - length) {
            ThrowTooLarge(_fileSize);
        }
        return offset;
    }
    if (IsLast(index)) {
        if (length > _fileSize) {
            ThrowTooLarge(_fileSize);
        }
        // A repeat of another length would leave some of the first one's bytes behind.
        if (_lastLength && *_lastLength != length) {
            ThrowOutOfOrder();
        }
        return _fileSize - length;
    }
    if (length > _fileSize) {
        ThrowTooLarge(_fileSize);
    }
    // Ahead of a missing chunk, or a repeat of one in place: only equal lengths tell where.
    const int64_t stride = _stride.value_or(length);
    if (!_uniform || length != stride || (stride != 0 && index > (_fileSize - length) / stride)) {
        ThrowOutOfOrder();
    }
    return index * stride;
}

ChunkLayout::Joined ChunkLayout::Add(int64_t index, int64_t length) {
    if (!IsLast(index)) {
        if (!_stride) {
            _stride = length;
        } else if (length != *_stride) {
            _uniform = false;
        }
    }
    if (index != _inOrderChunks) {
        if (IsLast(index)) {
            _lastLength = length;
        }
        if (index > _inOrderChunks && !HasArrived(index)) {
            if (_ahead.empty()) {
                _ahead.resize(static_cast<std::size_t>(_totalChunks));
            }
            _ahead[static_cast<std::size_t>(index)] = true;
            ++_aheadCount;
        }
        return {};
    }
    _inOrderBytes += length;
    ++_inOrderChunks;
    Joined joined{_inOrderBytes, _inOrderBytes};
    while (_inOrderChunks < _totalChunks && HasArrived(_inOrderChunks)) {
        _ahead[static_cast<std::size_t>(_inOrderChunks)] = false;
        --_aheadCount;
        // Chunks that came ahead have the common length, the last its own.
        _inOrderBytes += IsLast(_inOrderChunks) ? _lastLength.value_or(0) : _stride.value_or(0);
        ++_inOrderChunks;
    }
    joined.To = _inOrderBytes;
    return joined;
}

}  // namespace Velloran::Daemon
