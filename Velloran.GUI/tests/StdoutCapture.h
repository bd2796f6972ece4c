/*
 * Swaps descriptor 1 for a file, so that both stdio text and direct writes to the descriptor are
 * caught. The constructor keeps a duplicate of the old descriptor, Take puts it back before it
 * reads the file, and the destructor does so if Take was never called.
 */
#pragma once
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace Velloran::Gui::Testing {

// Sends this process's standard output (descriptor 1) to a file for its lifetime.
class StdoutCapture {
public:
    explicit StdoutCapture(std::filesystem::path file) : _file(std::move(file)) {
        // Text buffered earlier must still go to the old output and not into the file.
        std::fflush(stdout);
        _saved = ::dup(STDOUT_FILENO);
        std::FILE* target = std::fopen(_file.c_str(), "wb");
        if (_saved < 0 || !target) {
            throw std::runtime_error("cannot capture standard output");
        }
        ::dup2(::fileno(target), STDOUT_FILENO);
        // Descriptor 1 keeps the file open by itself.
        std::fclose(target);
    }
    ~StdoutCapture() { Restore(); }

    // Stops capturing and returns what was written.
    std::string Take() {
        Restore();
        std::ifstream in(_file, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    void Restore() {
        if (_saved >= 0) {
            // Must come before the switch back, or captured text still in the buffer would go to
            // the real output.
            std::fflush(stdout);
            ::dup2(_saved, STDOUT_FILENO);
            ::close(_saved);
            // Marks the output as restored, so a second call does nothing.
            _saved = -1;
        }
    }

    std::filesystem::path _file;
    int _saved = -1;
};

}  // namespace Velloran::Gui::Testing
