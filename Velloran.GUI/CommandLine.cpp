#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "Velloran.GUI/App.h"
#include "Velloran.GUI/ExitCodes.h"
#include "Velloran.GUI/Program.h"

namespace Velloran::Gui {
namespace {

// Anything but a folder counts as a file here, as the starter expects.
bool FileExists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

// Only openability is tested, nothing is parsed. Non-blocking, so a FIFO cannot hang us;
// only a regular file is accepted, as a device or pipe would feed the renderer forever.
bool CanOpenForReading(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct stat info {};
    const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    ::close(fd);
    return regular;
}

bool Refuse(std::string& message, int& code, const char* text, int exitCode) {
    message = text;
    code = exitCode;
    return false;
}

}  // namespace

bool Program::LoadArgs(const std::vector<std::string>& args, std::string& message, int& code) {
    std::string pdfPath;
    std::string imagePath;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg.size() >= 2 && arg.starts_with("--")) {
            if (arg == "--sig" && i + 1 < args.size()) {
                imagePath = args[++i];
            }
            continue;  // other options, and a trailing --sig, are ignored
        }
        pdfPath = arg;
    }

    if (pdfPath.empty()) {
        return Refuse(message, code, "Missing file path.", ExitCodeMissingFilePath);
    }
    if (!FileExists(pdfPath)) {
        return Refuse(message, code, "File does not exist.", ExitCodeFileDoesNotExist);
    }
    if (!imagePath.empty() && !FileExists(imagePath)) {
        return Refuse(message, code, "Signature image file does not exist.",
                      ExitCodeSignatureImageDoesNotExist);
    }
    if (!CanOpenForReading(pdfPath)) {
        return Refuse(message, code, InvalidFileMessage, ExitCodeInvalidFile);
    }
    if (!imagePath.empty() && !CanOpenForReading(imagePath)) {
        return Refuse(message, code, "Invalid signature image file.",
                      ExitCodeInvalidSignatureImage);
    }

    App::InputPath = pdfPath;
    App::SignatureImagePath = imagePath;
    message.clear();
    code = 0;
    return true;
}

}  // namespace Velloran::Gui
