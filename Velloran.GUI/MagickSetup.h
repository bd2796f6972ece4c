#pragma once
#include <filesystem>

namespace Velloran::Gui {

// Set-up of ImageMagick for reading PDF pages through Ghostscript.
class MagickSetup {
public:
    // MAGICK_GHOSTSCRIPT_PATH := the program's folder. Throws std::runtime_error when the
    // folder cannot be determined or does not exist.
    static void PointGhostscriptAtProgramFolder();
    // Initialises ImageMagick once per process and allows it to read PDF for this process
    // only (the system policy forbids the coder); nothing else is widened. Thread-safe.
    static void EnsureInitialized();
    // The program's own ImageMagick delegates (Ghostscript renders straight to raw PPM
    // instead of a PNG with alpha); empty when the program was installed without them.
    static std::filesystem::path DelegatesFolder();
};

}  // namespace Velloran::Gui
