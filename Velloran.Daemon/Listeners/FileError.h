#pragma once
#include <cerrno>
#include <system_error>

namespace Velloran::Daemon {

// A failed file call of a listener, with errno's reason. The text goes to the page, so it
// names no path: the user's folders are none of its business.
[[noreturn]] inline void ThrowFileError(const char* what, int error = errno) {
    throw std::system_error(error, std::generic_category(), what);
}

}  // namespace Velloran::Daemon
