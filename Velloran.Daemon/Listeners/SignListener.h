#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Listeners/IMessageListener.h"

namespace Velloran::Daemon {

// Runs the signing application on a PDF the page has uploaded (optionally with an uploaded
// signature image), waits until the user is done with it and answers with its exit code and
// everything it wrote to standard output. Neither is interpreted here; the page reads them.
class SignListener : public IMessageListener {
public:
    static constexpr const char* ApplicationName = "Velloran.GUI";

    // The application is looked for in `programFolder`; empty: the service's own folder.
    explicit SignListener(std::filesystem::path programFolder = {});

    MessageAction Action() const override { return MessageAction::Sign; }
    Message ProcessAsync(const Message& request, const CancellationToken& token) override;

    // The application's argument vector: the PDF, then "--sig" and the image when there is one.
    static std::vector<std::string> BuildArguments(
        const std::filesystem::path& application, const std::filesystem::path& pdf,
        const std::optional<std::filesystem::path>& image);

    // {"exitCode":N,"output":"..."}, compact.
    static std::string ReplyData(int exitCode, const std::string& output);

private:
    std::filesystem::path ApplicationPath() const;

    std::filesystem::path _programFolder;
};

}  // namespace Velloran::Daemon
