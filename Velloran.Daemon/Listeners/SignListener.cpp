#include "Listeners/SignListener.h"

#include <stdexcept>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "Infrastructure/AppLogger.h"
#include "Infrastructure/Exceptions.h"
#include "Infrastructure/ExchangeFolder.h"
#include "Listeners/RequestData.h"
#include "Models/ReplyText.h"
#include "common/Process.h"
#include "common/Utils.h"

namespace Velloran::Daemon {
namespace {

namespace fs = std::filesystem;

// The text of a string member; absent or null gives nullopt.
std::optional<std::string> OptionalString(const nlohmann::json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) {
        return std::nullopt;
    }
    return RequestData::AsString(*found, key);
}

// Only names strictly inside the exchange folder are handed to the application. One at
// which nothing exists is handed on too: the application answers it with its own
// "File does not exist." and exit code, which pages rely on.
fs::path ResolveUpload(const std::string& name) {
    auto path = ExchangeFolder::ResolveFileOrMissing(name);
    if (!path) {
        throw std::runtime_error("File " + ReplyText::Echo(name) + " does not exist");
    }
    return std::move(*path);
}

// The system's reason goes to the page, the program's path (a local folder) only to the log.
Process StartApplication(const ProcessStartInfo& start) {
    try {
        return Process::Start(start);
    } catch (const std::system_error& failure) {
        AppLogger::Error(failure.what());
        throw std::system_error(failure.code(),
                                std::string("Cannot start ") + SignListener::ApplicationName);
    }
}

}  // namespace

SignListener::SignListener(fs::path programFolder) : _programFolder(std::move(programFolder)) {}

fs::path SignListener::ApplicationPath() const {
    const fs::path folder = _programFolder.empty() ? Utils::GetCurrentDir() : _programFolder;
    // A relative name would be looked up in the working folder.
    if (folder.empty() || !folder.is_absolute()) {
        throw std::runtime_error("Failed to start Velloran process.");
    }
    return folder / ApplicationName;
}

std::vector<std::string> SignListener::BuildArguments(const fs::path& application,
                                                      const fs::path& pdf,
                                                      const std::optional<fs::path>& image) {
    std::vector<std::string> argv{application.string(), pdf.string()};
    if (image) {
        argv.push_back("--sig");
        argv.push_back(image->string());
    }
    return argv;
}

std::string SignListener::ReplyData(int exitCode, const std::string& output) {
    std::string data = "{\"exitCode\":" + std::to_string(exitCode) + ",\"output\":";
    AppJsonCtx::AppendString(data, std::string_view(output));
    data.push_back('}');
    return data;
}

Message SignListener::ProcessAsync(const Message& request, const CancellationToken& token) {
    const nlohmann::json object = RequestData::ParseObject(request);
    const std::optional<std::string> pdfName = OptionalString(object, "pdfFileName");
    if (!pdfName) {
        throw ArgumentNullException("pdfFileName");
    }
    const std::string imageName = OptionalString(object, "signatureImageFileName").value_or("");

    const fs::path pdf = ResolveUpload(*pdfName);
    std::optional<fs::path> image;
    if (!imageName.empty()) {
        image = ResolveUpload(imageName);
    }

    ProcessStartInfo start;
    start.Argv = BuildArguments(ApplicationPath(), pdf, image);
    // The application never reads its input, so it gets none: whatever the service's own
    // input is (the browser's message pipe among them) stays the service's alone.
    start.Stdin = StdStream::Null;
    start.Stdout = StdStream::Pipe;
    start.Stderr = StdStream::Inherit;
    // Spawned directly by the service (same session), so the application's parent watch
    // sees the service and ends the application when the service has gone.
    Process application = StartApplication(start);
    if (application.Pid() <= 0) {
        throw std::runtime_error("Failed to start Velloran process.");
    }
    AppLogger::Info("Started " + std::string(ApplicationName) + " (pid " +
                    std::to_string(application.Pid()) + ")");

    // The user may keep the application open as long as they like. A cancelled service
    // leaves it running: it ends by itself once the service has gone.
    const ProcessResult result = application.WaitForExit(token, {}, OnCancel::LeaveRunning);
    AppLogger::Info(std::string(ApplicationName) + " exited with code " +
                    std::to_string(result.ExitCode));

    Message reply;
    reply._action = static_cast<int32_t>(MessageAction::Sign);
    reply.Data = ReplyData(result.ExitCode, result.Stdout);
    return reply;
}

}  // namespace Velloran::Daemon
