/*
 * Computes SHA-256 through OpenSSL, either directly or on a background thread. BackgroundSha256
 * keeps two buffers: Add swaps a piece into _pending, Run swaps that into _working and hashes it
 * unlocked, and the used buffer returns to the caller with a later Add. At most one piece waits
 * while another is hashed, so a fast caller is held back.
 */
#include "Infrastructure/Sha256.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace Velloran::Daemon {

struct Sha256::Context {
    EVP_MD_CTX* Handle = EVP_MD_CTX_new();
    ~Context() { EVP_MD_CTX_free(Handle); }
};

Sha256::Sha256() : _context(std::make_unique<Context>()) {
    if (_context->Handle == nullptr ||
        EVP_DigestInit_ex(_context->Handle, EVP_sha256(), nullptr) != 1) {
        throw std::runtime_error("SHA-256 is not available.");
    }
}

Sha256::~Sha256() = default;

void Sha256::Update(const void* bytes, std::size_t count) {
    if (count > 0 && EVP_DigestUpdate(_context->Handle, bytes, count) != 1) {
        throw std::runtime_error("SHA-256 update failed.");
    }
}

std::string Sha256::FinalHexUpper() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(_context->Handle, digest, &length) != 1) {
        throw std::runtime_error("SHA-256 finalisation failed.");
    }
    static constexpr char Hex[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        // High four bits first, then the low four: byte 0xA7 gives "A7".
        text.push_back(Hex[digest[i] >> 4]);
        text.push_back(Hex[digest[i] & 0x0F]);
    }
    return text;
}

BackgroundSha256::BackgroundSha256() : _thread([this] { Run(); }) {}

BackgroundSha256::~BackgroundSha256() {
    {
        std::lock_guard lock(_mutex);
        _stop = true;
    }
    _changed.notify_all();
    if (_thread.joinable()) {
        _thread.join();
    }
}

void BackgroundSha256::Run() {
    std::unique_lock lock(_mutex);
    for (;;) {
        _changed.wait(lock, [this] { return _hasPending || _stop; });
        // A stop request does not drop a waiting piece: the thread returns only when nothing is
        // pending.
        if (!_hasPending) {
            return;
        }
        _working.swap(_pending);
        _hasPending = false;
        _busy = true;
        lock.unlock();
        // Wakes a caller blocked in Add before the hashing starts, so it can hand over the next
        // piece meanwhile.
        _changed.notify_all();
        try {
            _hash.Update(_working.data(), _working.size());
        } catch (...) {
            // An exception leaving the thread would end the process, so it is kept for
            // FinalHexUpper to rethrow.
            _failure = std::current_exception();
        }
        lock.lock();
        _busy = false;
        _changed.notify_all();
    }
}

void BackgroundSha256::Add(std::vector<uint8_t>& bytes) {
    {
        std::unique_lock lock(_mutex);
        _changed.wait(lock, [this] { return !_hasPending; });
        _pending.swap(bytes);
        _hasPending = true;
    }
    _changed.notify_all();
}

std::string BackgroundSha256::FinalHexUpper() {
    {
        std::unique_lock lock(_mutex);
        _changed.wait(lock, [this] { return !_hasPending && !_busy; });
        _stop = true;
    }
    _changed.notify_all();
    // After the join this thread alone uses _hash and _failure, so both are read without the lock.
    _thread.join();
    if (_failure) {
        std::rethrow_exception(_failure);
    }
    return _hash.FinalHexUpper();
}

}  // namespace Velloran::Daemon
