#include "Velloran.GUI/MagickSetup.h"

#include <Magick++.h>
#include <magick/policy.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <stdexcept>

#include "common/Utils.h"

namespace Velloran::Gui {
namespace {

// Appended after the system's policy, so for this process the PDF coder may read again.
// Writing PDF, and every other coder the system policy shuts, stays shut.
constexpr char ReadPdfPolicy[] =
    "<policymap>"
    "  <policy domain=\"coder\" rights=\"read\" pattern=\"PDF\"/>"
    "</policymap>";

}  // namespace

void MagickSetup::PointGhostscriptAtProgramFolder() {
    const std::filesystem::path folder = Utils::GetCurrentDir();
    std::error_code error;
    if (folder.empty() || !std::filesystem::is_directory(folder, error)) {
        throw std::runtime_error("The program folder cannot be determined: '" + folder.string() +
                                 "'");
    }
    ::setenv("MAGICK_GHOSTSCRIPT_PATH", folder.c_str(), 1);
}

std::filesystem::path MagickSetup::DelegatesFolder() {
    const std::filesystem::path folder = Utils::GetCurrentDir() / "ImageMagick";
    std::error_code error;
    return std::filesystem::is_regular_file(folder / "delegates.xml", error)
               ? folder
               : std::filesystem::path();
}

void MagickSetup::EnsureInitialized() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Our delegates come first; the system's configuration fills in the rest.
        if (const std::filesystem::path folder = DelegatesFolder(); !folder.empty()) {
            std::string path = folder.string();
            if (const char* existing = std::getenv("MAGICK_CONFIGURE_PATH");
                existing && *existing) {
                path += ":";
                path += existing;
            }
            ::setenv("MAGICK_CONFIGURE_PATH", path.c_str(), 1);
        }
        Magick::InitializeMagick(nullptr);
        MagickCore::ExceptionInfo* exception = MagickCore::AcquireExceptionInfo();
        const MagickCore::MagickBooleanType applied =
            MagickCore::SetMagickSecurityPolicy(ReadPdfPolicy, exception);
        MagickCore::DestroyExceptionInfo(exception);
        if (applied == MagickCore::MagickFalse) {
            // Reading then fails with ImageMagick's own policy error, which says why.
            std::fprintf(stderr, "Could not allow ImageMagick to read PDF for this process\n");
        }
    });
}

}  // namespace Velloran::Gui
