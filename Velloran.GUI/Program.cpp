#include "Velloran.GUI/Program.h"

#include <signal.h>
#include <unistd.h>

#include <QLoggingCategory>

#include "Velloran.GUI/App.h"
#include "Velloran.GUI/ExitCodes.h"
#include "Velloran.GUI/MagickSetup.h"
#include "Velloran.GUI/ParentProcess.h"
#include "Velloran.GUI/SingleInstance.h"
#include "Velloran.GUI/StandardOutput.h"
#include "Velloran.GUI/UnhandledFailure.h"
#include "common/Utils.h"

namespace Velloran::Gui {

int Program::Main(int argc, char** argv) {
    const pid_t parentAtStart = ::getppid();
    UnhandledFailure::Install();
    // A starter that stopped reading must not kill us with SIGPIPE.
    ::signal(SIGPIPE, SIG_IGN);
    if (argc > 0) {
        Utils::SetArgv0(argv[0]);
    }

    // The guard comes before the command line: a second instance always answers 2.
    if (SingleInstance::TryAcquire() == SingleInstance::LockResult::HeldByOther) {
        StandardOutput::WriteLine(AnotherInstanceMessage);
        SingleInstance::ActivateOtherInstance();
        return ExitCodeAnotherInstance;
    }
    // The signed file is written to the exchange folder, which is missing when the
    // application is started without the service.
    Utils::EnsureTempDir();

    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    std::string message;
    int code = 0;
    if (!LoadArgs(args, message, code)) {
        StandardOutput::WriteLine(message);
        return code;
    }

    MagickSetup::PointGhostscriptAtProgramFolder();
    StartParentProcessWatch(parentAtStart);
    return App::Run(argc, argv);
}

}  // namespace Velloran::Gui
