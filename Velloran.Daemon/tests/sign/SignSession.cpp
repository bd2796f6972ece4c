#include "SignSession.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "Infrastructure/Base64.h"
#include "Infrastructure/Sha256.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;

namespace Velloran::Daemon::Testing {

ProgramFolder::ProgramFolder() {
    _path =
        Velloran::Testing::TestRoot() / "tmp" /
        ("program-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    fs::create_directories(_path);
    // A link, not a symlink: the service's own folder is where /proc/self/exe says it is.
    const fs::path built = Velloran::Testing::BinDir() / "Velloran.Daemon";
    std::error_code error;
    fs::create_hard_link(built, Daemon(), error);
    if (error)
        fs::copy_file(built, Daemon());
}

ProgramFolder::~ProgramFolder() {
    std::error_code error;
    fs::remove_all(_path, error);
}

namespace {

Process StartService(const fs::path& daemon) {
    ProcessStartInfo start;
    start.Argv = {daemon.string(), "chrome-extension://knldjmfmopnpolahpmmgbagdohdnhkik/"};
    start.Stdin = StdStream::Pipe;
    start.Stdout = StdStream::Pipe;
    start.Stderr = StdStream::Inherit;
    return Process::Start(start);
}

}  // namespace

SignSession::SignSession(const fs::path& daemon) : _process(StartService(daemon)) {
    // Writing to a service that has ended must not end the test.
    ::signal(SIGPIPE, SIG_IGN);
}

SignSession::~SignSession() {
    if (!_process.WaitForExit(0)) {
        CloseInput();
        WaitForExit(std::chrono::seconds(5));
    }
}

void SignSession::WriteFrame(std::string_view body) {
    const auto length = static_cast<uint32_t>(body.size());
    std::string frame;
    for (int i = 0; i < 4; ++i)
        frame.push_back(static_cast<char>((length >> (8 * i)) & 0xFF));
    frame.append(body);
    std::string_view rest = frame;
    while (!rest.empty()) {
        const ssize_t n = ::write(_process.StdinFd(), rest.data(), rest.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw std::runtime_error("the service's input is gone");
        rest.remove_prefix(static_cast<size_t>(n));
    }
}

bool SignSession::ReadBytes(char* buffer, size_t size,
                            std::chrono::steady_clock::time_point deadline) {
    size_t done = 0;
    while (done < size) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd fd{_process.StdoutFd(), POLLIN, 0};
        const int r = ::poll(&fd, 1, static_cast<int>(left.count()));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        const ssize_t n = ::read(_process.StdoutFd(), buffer + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

std::optional<std::string> SignSession::ReadFrame(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    unsigned char header[4];
    if (!ReadBytes(reinterpret_cast<char*>(header), 4, deadline))
        return std::nullopt;
    const uint32_t length =
        header[0] | header[1] << 8 | header[2] << 16 | uint32_t{header[3]} << 24;
    std::string body(length, '\0');
    if (!ReadBytes(body.data(), length, deadline))
        return std::nullopt;
    return body;
}

void SignSession::Kill() {
    _process.Kill(SIGKILL);
    _process.WaitForExit(-1);
}

std::optional<int> SignSession::WaitForExit(std::chrono::milliseconds timeout) {
    auto code = _process.WaitForExit(static_cast<int>(timeout.count()));
    if (!code)
        Kill();
    return code;
}

nlohmann::json SignSession::Request(int32_t action, const std::optional<std::string>& data,
                                    std::chrono::milliseconds timeout) {
    nlohmann::json request{{"action", action}};
    if (data)
        request["data"] = *data;
    WriteFrame(request.dump());
    const auto reply = ReadFrame(timeout);
    if (!reply)
        throw std::runtime_error("no reply to " + request.dump().substr(0, 200));
    return nlohmann::json::parse(*reply);
}

std::string SignSession::Upload(const std::string& bytes, const std::string& originalName) {
    Sha256 hash;
    hash.Update(bytes.data(), bytes.size());
    const nlohmann::json metadata{{"action", 0},
                                  {"originalFileName", originalName},
                                  {"fileSize", bytes.size()},
                                  {"totalChunks", 1},
                                  {"fileHash", hash.FinalHexUpper()}};
    auto reply = Request(1, metadata.dump());
    if (reply.value("data", "") != "OK")
        throw std::runtime_error("metadata refused: " + reply.dump());
    std::string chunkData;
    Base64::AppendEncoded(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), chunkData);
    reply = Request(
        1, nlohmann::json{{"action", 1}, {"chunkIndex", 0}, {"chunkData", chunkData}}.dump());
    if (reply.value("errorCode", -1) != 0)
        throw std::runtime_error("upload refused: " + reply.dump());
    return nlohmann::json::parse(reply["data"].get<std::string>())["fileName"];
}

nlohmann::json SignSession::Sign(const nlohmann::json& data, std::chrono::milliseconds timeout) {
    return Request(3, data.dump(), timeout);
}

std::string MinimalPdf() {
    const std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R "
        "/Resources << /Font << /F1 5 0 R >> >> >>",
        "",  // the content stream, below
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    };
    const std::string content = "BT /F1 24 Tf 72 720 Td (Hop dong so 1) Tj ET";
    std::string pdf = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n";
        if (i == 3)
            pdf += "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content +
                   "\nendstream";
        else
            pdf += objects[i];
        pdf += "\nendobj\n";
    }
    const size_t xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t offset : offsets) {
        char line[32];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
        pdf += line;
    }
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
           " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

namespace {

// Name and parent from /proc/PID/stat ("pid (comm) state ppid ...").
bool ReadStat(pid_t pid, std::string& comm, pid_t& parent) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto open = text.find('(');
    const auto close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos)
        return false;
    comm = text.substr(open + 1, close - open - 1);
    std::istringstream rest(text.substr(close + 2));
    char state;
    rest >> state >> parent;
    return static_cast<bool>(rest);
}

}  // namespace

std::optional<pid_t> WaitForChild(pid_t parent, const std::string& name,
                                  std::chrono::milliseconds timeout) {
    // The kernel keeps 15 characters of a program's name.
    const std::string comm = name.substr(0, 15);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        for (const auto& entry : fs::directory_iterator("/proc")) {
            const std::string id = entry.path().filename().string();
            if (id.find_first_not_of("0123456789") != std::string::npos)
                continue;
            std::string seen;
            pid_t seenParent = 0;
            if (ReadStat(std::stoi(id), seen, seenParent) && seenParent == parent && seen == comm)
                return std::stoi(id);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
}

std::optional<int> WaitForChildExit(pid_t pid, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (r < 0 && errno != EINTR)
            return std::nullopt;
        if (std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace Velloran::Daemon::Testing
