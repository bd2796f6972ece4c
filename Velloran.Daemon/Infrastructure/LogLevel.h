#pragma once
#include <cstdint>
#include <string_view>

namespace Velloran::Daemon {

enum class LogLevel : int32_t {
    Exception = 0,
    Error = 1,
    Warn = 2,
    Info = 3,
    Verbose = 4,  // written only while VELLORAN_VERBOSE_LOGGING is exactly "1"
    Debug = 5,    // never written
};

std::string_view ToString(LogLevel level);

}  // namespace Velloran::Daemon
