#pragma once
#include <cstdint>

namespace Velloran::Daemon::Testing {

// A loopback port nobody listens on right now: binds port 0 to learn one the kernel hands
// out; a tiny race with other tests is acceptable here.
uint16_t FreePort();

}  // namespace Velloran::Daemon::Testing
