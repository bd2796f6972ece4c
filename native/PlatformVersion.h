#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace Velloran {

// The operating-system facts the network steps choose their path by: the platform HTTP
// client (HttpClient.h) on "modern" systems, major version 10 or higher on the Windows
// scale, the native helper (LibCURLHelper.h) below that. Linux always counts as modern;
// tests pretend otherwise through ScopedOverride so both paths run.
class PlatformVersion {
public:
    static constexpr int32_t ModernMajorVersion = 10;

    // ModernMajorVersion unless a ScopedOverride is alive. Safe from any thread.
    static int32_t MajorVersion();
    // MajorVersion() >= ModernMajorVersion.
    static bool UsesHttpClient();

    // One-line description: "Linux " + kernel release + " (" + PRETTY_NAME of os-release + ")".
    static std::string Description();

    // Replaces MajorVersion()'s answer for the whole process while alive (tests only).
    class ScopedOverride {
    public:
        explicit ScopedOverride(int32_t majorVersion);
        ~ScopedOverride();
        ScopedOverride(const ScopedOverride&) = delete;
        ScopedOverride& operator=(const ScopedOverride&) = delete;

    private:
        std::optional<int32_t> _previous;
    };
};

}  // namespace Velloran
