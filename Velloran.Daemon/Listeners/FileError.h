#pragma once
#include <cerrno>
#include <filesystem>
#include <system_error>

namespace Velloran::Daemon {

// A failed file call of a listener, with errno's reason and the file it concerned.
[[noreturn]] inline void ThrowFileError(const char* what, const std::filesystem::path& path) {
    throw std::filesystem::filesystem_error(what, path,
                                            std::error_code(errno, std::generic_category()));
}

}  // namespace Velloran::Daemon
