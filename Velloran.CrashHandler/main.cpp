/*
 * Passes the command-line arguments after the program name, with the build's settings, to
 * RunCrashHandler and exits with its result.
 */
#include <string>
#include <vector>

#include "Velloran.CrashHandler/CrashHandlerProgram.h"
#include "common/Utils.h"

int main(int argc, char** argv) {
    Velloran::Utils::SetArgv0(argc > 0 ? argv[0] : nullptr);
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i)
        arguments.emplace_back(argv[i]);
    return Velloran::RunCrashHandler(arguments, Velloran::CrashReportSettings::FromBuild());
}
