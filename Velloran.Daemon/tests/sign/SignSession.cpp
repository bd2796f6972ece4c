#include "SignSession.h"

#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "Infrastructure/Base64.h"
#include "Infrastructure/Sha256.h"
#include "signing/tests/fixtures/TestPdf.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;

namespace Velloran::Daemon::Testing {

SignSession::SignSession(const fs::path& daemon)
    : _daemon(daemon, {"chrome-extension://knldjmfmopnpolahpmmgbagdohdnhkik/"}) {}

// Covers tests that end early: closing the input lets the service finish by itself, and the wait
// is bounded so that teardown cannot hang.
SignSession::~SignSession() {
    if (!_daemon.HasExited()) {
        CloseInput();
        WaitForExit(std::chrono::seconds(5));
    }
}

void SignSession::WriteFrame(std::string_view body) {
    if (!_daemon.WriteFrame(body))
        throw std::runtime_error("the service's input is gone");
}

nlohmann::json SignSession::Request(int32_t action, const std::optional<std::string>& data,
                                    std::chrono::milliseconds timeout) {
    nlohmann::json request{{"action", action}};
    // Without data the key is left out altogether, not sent as null.
    if (data)
        request["data"] = *data;
    WriteFrame(request.dump());
    const auto reply = ReadFrame(timeout);
    // The message quotes 200 characters at most, since an upload request carries the whole file as
    // Base64.
    if (!reply)
        throw std::runtime_error("no reply to " + request.dump().substr(0, 200));
    return nlohmann::json::parse(*reply);
}

// Sends two requests with outer action 1: the metadata (inner action 0), then the single chunk
// (inner action 1). Size and hash are those of the raw bytes, not of the Base64 text: "%PDF-1.7\n"
// has fileSize 9 but 12 characters of chunkData.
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
    // The default of -1 makes a reply without an errorCode count as refused.
    if (reply.value("errorCode", -1) != 0)
        throw std::runtime_error("upload refused: " + reply.dump());
    // The reply's data is JSON text inside a JSON string, hence the second parse.
    return nlohmann::json::parse(reply["data"].get<std::string>())["fileName"];
}

// An error reply is returned like any other, so tests can check refusals; only a missing reply
// throws.
nlohmann::json SignSession::Sign(const nlohmann::json& data, std::chrono::milliseconds timeout) {
    return Request(3, data.dump(), timeout);
}

std::string MinimalPdf() {
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R "
        "/Resources << /Font << /F1 5 0 R >> >> >>",
        "",  // the content stream, below
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    };
    const std::string content = "BT /F1 24 Tf 72 720 Td (Hop dong so 1) Tj ET";
    // Object numbers count from one, so this entry is the "4 0 R" the page refers to. Length
    // covers the 44 bytes of content, without the newline before endstream.
    objects[3] =
        "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream";
    return Velloran::Sign::Testing::SerializePdf(objects, "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n");
}

namespace {

// Name and parent from /proc/PID/stat ("pid (comm) state ppid ...").
bool ReadStat(pid_t pid, std::string& comm, pid_t& parent) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto open = text.find('(');
    // A program name may itself hold brackets, so the last one ends it: "12 (a) b) S 1" gives the
    // name "a) b" and the parent 1.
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
            // Entries such as "self" are no process, and std::stoi would throw on them.
            if (id.find_first_not_of("0123456789") != std::string::npos)
                continue;
            std::string seen;
            pid_t seenParent = 0;
            // A process that ended since the listing makes ReadStat return false, and the scan
            // goes on.
            if (ReadStat(std::stoi(id), seen, seenParent) && seenParent == parent && seen == comm)
                return std::stoi(id);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
}

namespace {

bool HoldsPidFdOn(const fs::path& proc, pid_t watched) {
    std::error_code error;
    for (const auto& fd : fs::directory_iterator(proc / "fd", error)) {
        std::error_code linkError;
        if (fs::read_symlink(fd.path(), linkError).string() != "anon_inode:[pidfd]")
            continue;
        std::ifstream info(proc / "fdinfo" / fd.path().filename());
        for (std::string line; std::getline(info, line);) {
            if (line == "Pid:\t" + std::to_string(watched))
                return true;
        }
    }
    return false;
}

// A thread in poll(fds, 1, -1), as /proc/<pid>/task/<tid>/syscall shows it.
bool WaitsInPollWithoutLimit(const fs::path& proc) {
    std::error_code error;
    for (const auto& task : fs::directory_iterator(proc / "task", error)) {
        std::ifstream syscall(task.path() / "syscall");
        long number = -1;
        std::string fds, count, timeout;
        // The time-out is an int: -1 shows as 0xffffffff.
        if (syscall >> number >> fds >> count >> timeout && number == SYS_poll && count == "0x1" &&
            static_cast<int32_t>(std::stoull(timeout, nullptr, 16) & 0xffffffffu) == -1)
            return true;
    }
    return false;
}

}  // namespace

bool WaitUntilWatching(pid_t process, pid_t parent, std::chrono::milliseconds timeout) {
    const fs::path proc = "/proc/" + std::to_string(process);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (HoldsPidFdOn(proc, parent) && WaitsInPollWithoutLimit(proc))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Looks once before checking the deadline, so a timeout of 0 asks whether the child has ended
// already. Success reaps the child, so its code can be had once. Death by a signal gives 128 plus
// its number, 137 for SIGKILL.
std::optional<int> WaitForChildExit(pid_t pid, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        // A pid that is no child of this process, or is reaped already, ends the wait at once.
        if (r < 0 && errno != EINTR)
            return std::nullopt;
        if (std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace Velloran::Daemon::Testing
