#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/Process.h"

namespace Velloran::Gui::Testing {

struct WindowGeometry {
    int X = 0;
    int Y = 0;
    int Width = 0;
    int Height = 0;
};

// A private X server (Xvfb on a free display, no window manager) and the tools that drive
// it with real input events: xdotool for pointer and keys, ImageMagick's import for
// screenshots.
class XvfbSession {
public:
    XvfbSession(int width, int height);
    ~XvfbSession();
    XvfbSession(const XvfbSession&) = delete;
    XvfbSession& operator=(const XvfbSession&) = delete;

    // ":N"; empty when the server did not start.
    const std::string& Display() const { return _display; }

    // Runs xdotool with the arguments; its standard output.
    std::string Xdotool(const std::vector<std::string>& args) const;
    // The first visible window of the class whose title is exactly title.
    std::optional<std::string> FindWindow(const std::string& windowClass, const std::string& title,
                                          double timeoutSeconds) const;
    WindowGeometry Geometry(const std::string& window) const;
    // Screenshot of the whole screen as PNG.
    bool Screenshot(const std::filesystem::path& png) const;

private:
    std::optional<Velloran::Process> _server;
    std::string _display;
};

}  // namespace Velloran::Gui::Testing
