#pragma once
#include <string_view>

namespace Velloran::Gui {

// The starter reads the outcome from standard output: one UTF-8 line per message, ended
// with CR LF and written straight to the descriptor, so it is there even when the process
// ends abruptly right afterwards.
class StandardOutput {
public:
    static void WriteLine(std::string_view line);
    // Writes text that may already span several lines; normalises every line end to CR LF.
    static void WriteText(std::string_view text);
};

}  // namespace Velloran::Gui
