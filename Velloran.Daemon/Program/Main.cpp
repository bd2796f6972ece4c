/*
 * Starts the process: records the program name, sets up the log, then runs the service and passes
 * anything it throws to the unhandled-failure handler.
 */
#include <exception>
#include <string>
#include <vector>

#include "Infrastructure/AppLogger.h"
#include "Program/Program.h"
#include "common/Utils.h"

int main(int argc, char** argv) {
    using namespace Velloran;
    using namespace Velloran::Daemon;
    Utils::SetArgv0(argc > 0 ? argv[0] : nullptr);
    // The log chooses its current file before anything else happens.
    AppLogger::Shared();
    try {
        return Program::Main(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
    } catch (...) {
        // The handler does not return, so main needs no exit code here.
        Program::CurrentDomain_UnhandledException(std::current_exception());
    }
}
