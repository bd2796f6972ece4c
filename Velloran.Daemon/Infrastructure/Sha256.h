#pragma once
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/Sha256.h"

namespace Velloran::Daemon {

using Velloran::Sha256;

// SHA-256 on a thread of its own, so that hashing a piece overlaps with whatever the caller
// does next (an upload reads the next chunk meanwhile).
class BackgroundSha256 {
public:
    BackgroundSha256();
    ~BackgroundSha256();
    BackgroundSha256(const BackgroundSha256&) = delete;
    BackgroundSha256& operator=(const BackgroundSha256&) = delete;

    // Hands the piece over: `bytes` comes back as a buffer the hasher is done with, for reuse.
    void Add(std::vector<uint8_t>& bytes);
    // Once every piece handed over is hashed; the object cannot be used afterwards.
    std::string FinalHexUpper();

private:
    void Run();

    std::mutex _mutex;
    std::condition_variable _changed;
    std::vector<uint8_t> _pending;  // handed over, not yet taken by the thread
    std::vector<uint8_t> _working;  // being hashed
    bool _hasPending = false;
    bool _busy = false;
    bool _stop = false;
    std::exception_ptr _failure;
    Sha256 _hash;
    std::thread _thread;
};

}  // namespace Velloran::Daemon
