/*
 * Decodes the crash text handed over on the command line, starts the handler's own log and posts
 * one report, waiting for it to end.
 */
#include "Velloran.CrashHandler/CrashHandlerProgram.h"

#include "Velloran.CrashHandler/CrashLog.h"
#include "Velloran.CrashHandler/CrashReporter.h"
#include "common/Utf8.h"
#include "common/Utils.h"

namespace Velloran {

int RunCrashHandler(const std::vector<std::string>& arguments,
                    const CrashReportSettings& settings) {
    if (arguments.empty())
        return 1;
    CrashLog::Start();

    std::string message;
    try {
        message = Utf8::Sanitize(Utils::FromHexBase64(arguments.front()));
    } catch (const std::exception& error) {
        CrashLog::Write(std::string("Invalid crash report argument: ") + error.what());
        return 1;
    }

    // Waiting keeps the process alive until the worker has finished posting and logging.
    CrashReporter(settings).PostCrashInfoAsync(std::move(message)).wait();
    return 0;
}

}  // namespace Velloran
