#pragma once
#include <source_location>
#include <string_view>

namespace Velloran::CrashLog {

constexpr const char* FileName = "crash_handler.log";

// Makes "crash_handler.log" the logger's file and starts it afresh. A log that cannot be
// written must not stop the report, so failures are swallowed here.
void Start();
// One line through the logger (file and standard error); failures swallowed.
void Write(std::string_view message,
           std::source_location location = std::source_location::current());

}  // namespace Velloran::CrashLog
