#pragma once
#include <memory>
#include <string>

#include "common/Process.h"

namespace Velloran::Testing {

// An Xvfb of the test's own on a free display number, stopped on destruction.
class PrivateXServer {
public:
    PrivateXServer();
    ~PrivateXServer();
    PrivateXServer(const PrivateXServer&) = delete;
    PrivateXServer& operator=(const PrivateXServer&) = delete;

    // ":N", for DISPLAY.
    const std::string& Display() const { return _display; }

private:
    std::unique_ptr<Process> _server;
    std::string _display;
};

}  // namespace Velloran::Testing
