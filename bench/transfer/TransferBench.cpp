// Upload and download of a file in 512 KiB chunks through the real service, over the
// WebSocket and over native messaging, next to two references measured in the same run: the
// ceiling (Base64 decoding and SHA-256 of the same chunk texts in this process, OpenSSL) and
// the loopback floor (the same messages sent to a trivial server of this program that only
// answers, over the same transport). Prints MB/s, the ratio to the ceiling, the slowest reply
// and the number of replies slower than 40 ms (stalls), and the service's peak RSS. With
// RUNS > 1 each figure is the median of the runs.
//   velloran_bench_transfer [MEGABYTES] [RUNS]     (default 100 1)
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <openssl/evp.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>
#include "Listeners/ReceiveFileListener.h"
#include "Listeners/SendFileListener.h"
#include "common/DateTime.h"
#include "common/UpdateReminderConfig.h"
#include "common/Utils.h"

extern char** environ;

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace fs = std::filesystem;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// Bytes of file content per chunk. As Base64 a full chunk takes 699,052 characters.
constexpr std::size_t ChunkSize = 524'288;

// Each group of three bytes, also an incomplete last one, takes four characters: 4 bytes give 8.
// EVP_EncodeBlock also writes a zero after the text, which falls on the string's own terminator.
std::string Base64(const std::string& bytes) {
    std::string text((bytes.size() + 2) / 3 * 4, '\0');
    EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                    reinterpret_cast<const unsigned char*>(bytes.data()),
                    static_cast<int>(bytes.size()));
    return text;
}

std::string Sha256Hex(const std::string& bytes) {
    unsigned char digest[32];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    std::string hex;
    for (unsigned char b : digest) {
        static constexpr char Digits[] = "0123456789abcdef";
        hex += Digits[b >> 4];
        hex += Digits[b & 15];
    }
    return hex;
}

// The inner data is serialised first and then stored as a string, so its quotes are escaped and a
// reader has to parse twice, as CeilingMBps does.
std::string Request(int action, const nlohmann::json& data) {
    return nlohmann::json({{"action", action}, {"data", data.dump()}}).dump();
}

// The messages a page sends for one upload and one download of `file`.
struct Script {
    // Element 0 announces the file with its size, chunk count and hash; chunk i is element i + 1.
    std::vector<std::string> Upload;
    std::string Prepare;  // completed with the stored name once it is known
    std::vector<std::string> Get;
};

// Builds all requests before any clock runs, so hashing and encoding on the client side do not
// count. The chunk count rounds up: 100,000,000 bytes make 191 chunks, the last one of 385,280
// bytes.
Script MakeScript(const std::string& file) {
    Script script;
    const std::size_t total = (file.size() + ChunkSize - 1) / ChunkSize;
    script.Upload.push_back(Request(1, {{"action", 0},
                                        {"originalFileName", "bench.pdf"},
                                        {"fileSize", file.size()},
                                        {"totalChunks", total},
                                        {"fileHash", Sha256Hex(file)}}));
    // substr stops at the end of the file, which is what makes the last chunk shorter.
    for (std::size_t i = 0; i < total; ++i) {
        script.Upload.push_back(
            Request(1, {{"action", 1},
                        {"chunkIndex", i},
                        {"chunkData", Base64(file.substr(i * ChunkSize, ChunkSize))}}));
        script.Get.push_back(Request(2, {{"action", 1}, {"chunkIndex", i}}));
    }
    return script;
}

// A transport as the client sees it: one request, one reply.
class Client {
public:
    virtual ~Client() = default;
    virtual std::string Exchange(const std::string& request) = 0;
};

// Owns one peer process and, if asked for, the pipes to its standard input and output. The
// constructor starts the process; the destructor ends and reaps it, so a peer lives exactly as
// long as the scope that holds it.
class Child {
public:
    Child(const std::vector<std::string>& argv, bool pipes) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        int in[2] = {-1, -1};
        int out[2] = {-1, -1};
        // The pipes are close-on-exec, so the child keeps just the copies made on 0 and 1, and a
        // later child does not inherit this one's ends. They are then widened to 1 MiB, room for a
        // whole chunk message of about 700 KB; if the system refuses, the normal size stays.
        if (pipes) {
            if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
                throw std::runtime_error("pipe");
            }
            ::fcntl(in[1], F_SETPIPE_SZ, 1 << 20);
            ::fcntl(out[0], F_SETPIPE_SZ, 1 << 20);
            posix_spawn_file_actions_adddup2(&actions, in[0], 0);
            posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        }
        // A copy of its own, because posix_spawn wants writable character pointers.
        std::vector<std::string> args = argv;
        std::vector<char*> argp;
        for (auto& arg : args) {
            argp.push_back(arg.data());
        }
        argp.push_back(nullptr);
        // posix_spawn does not search PATH, so the first argument has to be a path to the program.
        if (::posix_spawn(&_pid, argp[0], &actions, nullptr, argp.data(), environ) != 0) {
            throw std::runtime_error("cannot start " + argv[0]);
        }
        posix_spawn_file_actions_destroy(&actions);
        // The parent gives up the child's ends. If it kept the write end of out, ReadAll would
        // wait forever instead of seeing the end of the stream when the child dies.
        if (pipes) {
            ::close(in[0]);
            ::close(out[1]);
            Input = in[1];
            Output = out[0];
        }
    }
    // Closing Input first gives a peer that reads frames its end of input; SIGTERM ends one that
    // serves a port in an endless loop. waitpid then blocks until the process is gone, so no
    // zombie is left and the port is released before the next step.
    ~Child() {
        if (Input >= 0) {
            ::close(Input);
        }
        ::kill(_pid, SIGTERM);
        int status = 0;
        ::waitpid(_pid, &status, 0);
        if (Output >= 0) {
            ::close(Output);
        }
    }
    // Peak resident set of the child so far, in MiB.
    double PeakRssMiB() const {
        // VmHWM is the kernel's high-water mark in kB, hence the division by 1024. If the line
        // cannot be read, for example because the process has already exited, the result is 0.
        std::ifstream status("/proc/" + std::to_string(_pid) + "/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("VmHWM:", 0) == 0) {
                return std::stod(line.substr(6)) / 1024.0;
            }
        }
        return 0;
    }
    // Named from the child's point of view: Input is the end written to here, Output the end read
    // from. Both stay -1 without pipes.
    int Input = -1;
    int Output = -1;

private:
    pid_t _pid = -1;
};

// A write to a pipe may take just a part, so the rest is sent in further rounds. main ignores
// SIGPIPE, so a peer that has gone shows up here as a failed write and an exception rather than
// killing the benchmark.
void WriteAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n <= 0) {
            throw std::runtime_error("write failed");
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

// Returns false both for an error and for an end of the stream, even if part of the data has
// arrived.
bool ReadAll(int fd, char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::read(fd, data, size);
        if (n <= 0) {
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Native messaging framing: a 4-byte length in the machine's byte order, then the JSON text
// without a terminator.
void WriteFrame(int fd, const std::string& body) {
    const auto length = static_cast<uint32_t>(body.size());
    WriteAll(fd, reinterpret_cast<const char*>(&length), 4);
    WriteAll(fd, body.data(), body.size());
}

// False means that no complete frame came. RunNativeFloor takes that as the normal end,
// NativeClient as a failure.
bool ReadFrame(int fd, std::string& body) {
    uint32_t length = 0;
    if (!ReadAll(fd, reinterpret_cast<char*>(&length), 4)) {
        return false;
    }
    body.resize(length);
    return ReadAll(fd, body.data(), length);
}

// Keeps a reference, so the Child must outlive the client; main declares the Child first for that
// reason.
class NativeClient : public Client {
public:
    explicit NativeClient(Child& child) : _child(child) {}
    std::string Exchange(const std::string& request) override {
        WriteFrame(_child.Input, request);
        std::string reply;
        if (!ReadFrame(_child.Output, reply)) {
            throw std::runtime_error("the peer closed its output");
        }
        return reply;
    }

private:
    Child& _child;
};

class WebSocketClient : public Client {
public:
    // The peer was started a moment ago and may not listen yet, so connecting is tried again every
    // 20 ms for up to 10 seconds before giving up.
    explicit WebSocketClient(uint16_t port) : _ws(_ioc) {
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        for (;;) {
            boost::system::error_code ec;
            _ws.next_layer().connect({asio::ip::make_address("127.0.0.1"), port}, ec);
            if (!ec) {
                break;
            }
            if (Clock::now() > deadline) {
                throw std::runtime_error("cannot connect");
            }
            // Starts over with a fresh socket, since one whose connect has failed is not reliably
            // usable for another attempt.
            _ws.next_layer() = tcp::socket(_ioc);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // Without this, Nagle's algorithm can hold back the tail of a message until the other side
        // acknowledges earlier data, and that wait would be counted as reply time.
        _ws.next_layer().set_option(tcp::no_delay(true));
        // Zero lifts Beast's limit on the size of an incoming message.
        _ws.read_message_max(0);
        _ws.handshake("127.0.0.1:" + std::to_string(port), "/");
        _ws.text(true);
    }
    // read appends to the buffer, so it has to be emptied first or the reply would begin with the
    // one before it.
    std::string Exchange(const std::string& request) override {
        _ws.write(asio::buffer(request));
        _buffer.clear();
        _ws.read(_buffer);
        return beast::buffers_to_string(_buffer.data());
    }

private:
    // Declared before the stream, which is built from it and must be destroyed before it.
    asio::io_context _ioc;
    websocket::stream<tcp::socket> _ws;
    beast::flat_buffer _buffer;
};

// The floor: answers every request at once, without looking into it. A get request (small)
// is answered with a reply of a download chunk's size, anything else with a short ack.
std::string FloorReply(const std::string& request, const std::string& chunkReply) {
    // An upload chunk also contains "chunkIndex", so the length tells the two apart: a get request
    // is well under 200 bytes, a full upload chunk about 700,000. Testing the length first also
    // spares a search through the large text.
    return request.size() < 200 && request.find("chunkIndex") != std::string::npos
               ? chunkReply
               : std::string(R"({"data":"OK","action":1,"errorCode":0})");
}

std::string ChunkSizedReply() {
    std::string chunk = R"({"data":"{\u0022chunkIndex\u0022:0,\u0022chunkData\u0022:\u0022)";
    chunk += std::string(699'052, 'A');
    chunk += R"(\u0022}","action":2,"errorCode":0})";
    return chunk;
}

// Standard output carries the frames, so nothing else may be printed in this mode. The loop ends
// when the Child destructor closes the pipe.
int RunNativeFloor() {
    const std::string chunkReply = ChunkSizedReply();
    std::string body;
    while (ReadFrame(0, body)) {
        WriteFrame(1, FloorReply(body, chunkReply));
    }
    return 0;
}

// Serves one connection at a time and does not return by itself; the SIGTERM from the Child
// destructor ends it. The reply is built once, before the first connection, so making it is not
// part of any timed exchange.
int RunWebSocketFloor(uint16_t port) {
    const std::string chunkReply = ChunkSizedReply();
    asio::io_context ioc;
    tcp::acceptor acceptor(ioc, {asio::ip::make_address("127.0.0.1"), port});
    for (;;) {
        websocket::stream<tcp::socket> ws(acceptor.accept());
        ws.next_layer().set_option(tcp::no_delay(true));
        ws.read_message_max(0);
        ws.accept();
        ws.text(true);
        beast::flat_buffer buffer;
        boost::system::error_code ec;
        for (;;) {
            buffer.clear();
            // A client that closes or drops the connection ends up here as an error, and the outer
            // loop waits for the next one.
            ws.read(buffer, ec);
            if (ec) {
                break;
            }
            ws.write(asio::buffer(FloorReply(beast::buffers_to_string(buffer.data()), chunkReply)));
        }
    }
}

// Binding to port 0 lets the kernel choose a free port. The acceptor closes on return, which
// releases the port for the server that is told its number.
uint16_t FreePort() {
    asio::io_context ioc;
    tcp::acceptor acceptor(ioc, {asio::ip::make_address("127.0.0.1"), 0});
    return acceptor.local_endpoint().port();
}

// The result of one Run against one peer. Both peaks come from a mark that does not fall within a
// process, so the value after the download also covers the upload.
struct Figures {
    double UploadSeconds = 0;
    double DownloadSeconds = 0;
    double PeakAfterUploadMiB = 0;
    double PeakAfterDownloadMiB = 0;
    double SlowestUploadMs = 0;
    double SlowestDownloadMs = 0;
    int Stalls = 0;  // download replies slower than 40 ms
};

constexpr double StallMs = 40;

// One exchange, timed into the slowest reply and the stall count.
std::string Timed(Client& client, const std::string& request, double& slowestMs, int& stalls) {
    const auto start = Clock::now();
    std::string reply = client.Exchange(request);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    // Both counters belong to the caller and gather over many exchanges: the maximum is kept and a
    // reply of exactly 40 ms is not a stall.
    slowestMs = std::max(slowestMs, ms);
    stalls += ms > StallMs ? 1 : 0;
    return reply;
}

// Base64 decoding plus SHA-256 of the chunk texts of the upload, in MB/s of file bytes: the
// work an upload cannot avoid.
double CeilingMBps(const Script& script, double megabytes) {
    // The texts are unpacked before the clock starts, so JSON parsing is not part of the ceiling.
    // The loop begins at 1 because element 0 holds no chunk.
    std::vector<std::string> texts;
    for (std::size_t i = 1; i < script.Upload.size(); ++i) {
        const auto data = nlohmann::json::parse(
            nlohmann::json::parse(script.Upload[i]).at("data").get<std::string>());
        texts.push_back(data.at("chunkData"));
    }
    // Decoding yields three bytes for every four characters, padding included: a full chunk gives
    // 524,289 bytes, one more than ChunkSize.
    std::vector<unsigned char> bytes(ChunkSize + 4);
    const auto start = Clock::now();
    EVP_MD_CTX* hash = EVP_MD_CTX_new();
    EVP_DigestInit_ex(hash, EVP_sha256(), nullptr);
    for (const std::string& text : texts) {
        // n still counts the padding bytes. That is harmless here, since the digest is not
        // compared with anything and the amount of work is practically the same.
        const int n =
            EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char*>(text.data()),
                            static_cast<int>(text.size()));
        EVP_DigestUpdate(hash, bytes.data(), static_cast<std::size_t>(n));
    }
    unsigned char digest[32];
    unsigned int length = 0;
    EVP_DigestFinal_ex(hash, digest, &length);
    EVP_MD_CTX_free(hash);
    return megabytes / std::chrono::duration<double>(Clock::now() - start).count();
}

// Sends the whole upload, then the whole download, one request at a time, with a separate clock
// for each half. For the floor, real is false: its canned replies carry no stored name and no
// file, so checking them would make no sense.
Figures Run(Client& client, Script& script, const Child& peer, bool real, const std::string& file) {
    Figures figures;
    auto start = Clock::now();
    std::string last;
    for (const std::string& request : script.Upload) {
        int ignored = 0;  // the last chunk assembles the file: not a stall
        last = Timed(client, request, figures.SlowestUploadMs, ignored);
    }
    figures.UploadSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    figures.PeakAfterUploadMiB = peer.PeakRssMiB();

    std::string stored = "bench.pdf";
    if (real) {
        // The reply to the last chunk tells whether the upload worked and under which name the
        // file was stored. The download must ask for that name, which need not be bench.pdf.
        const auto reply = nlohmann::json::parse(last);
        if (reply.at("errorCode") != 0) {
            throw std::runtime_error("upload failed: " + reply.value("errorMessage", ""));
        }
        stored = nlohmann::json::parse(reply.at("data").get<std::string>()).at("fileName");
    }
    std::vector<std::string> replies;
    // Replies are just collected while the clock runs and decoded afterwards; reserving keeps the
    // vector from reallocating in between.
    replies.reserve(script.Get.size());
    start = Clock::now();
    // Announces the download. It counts towards the total time but not towards the slowest reply
    // or the stalls.
    client.Exchange(Request(2, {{"action", 0}, {"fileName", stored}}));
    for (const std::string& request : script.Get) {
        replies.push_back(Timed(client, request, figures.SlowestDownloadMs, figures.Stalls));
    }
    figures.DownloadSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    figures.PeakAfterDownloadMiB = peer.PeakRssMiB();

    if (real) {
        std::string downloaded;
        for (const std::string& reply : replies) {
            const auto chunk =
                nlohmann::json::parse(nlohmann::json::parse(reply).at("data").get<std::string>());
            const std::string text = chunk.at("chunkData");
            std::string bytes(text.size() / 4 * 3, '\0');
            const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                                          reinterpret_cast<const unsigned char*>(text.data()),
                                          static_cast<int>(text.size()));
            // EVP_DecodeBlock counts each "=" as a decoded byte, so as many bytes are cut off as
            // the text has padding: a full chunk has one, and 524,289 becomes 524,288.
            bytes.resize(static_cast<std::size_t>(n) -
                         (text.size() - text.find_last_not_of('=') - 1));
            downloaded += bytes;
        }
        // Compares every byte, after the timing. A transfer that damages the file stops the
        // benchmark, as its speed would mean nothing.
        if (downloaded != file) {
            throw std::runtime_error("the downloaded file differs from the uploaded one");
        }
    }
    return figures;
}

// The two listeners alone, called in this process: what the service spends on a transfer
// beyond reading and writing the transport's messages.
void RunListenersInProcess(const Script& script, double megabytes) {
    // The exchange folder has to be ready before the listeners use it.
    Velloran::Utils::PrepareTempDir();
    std::vector<Velloran::Daemon::Message> upload;
    for (const std::string& text : script.Upload) {
        // Upload messages are parsed ahead of the clock, while the download loop below parses each
        // small request as it goes.
        upload.push_back(*Velloran::Daemon::AppJsonCtx::ReadMessage(text));
    }
    Velloran::Daemon::ReceiveFileListener receiver;
    auto start = Clock::now();
    Velloran::Daemon::Message reply;
    for (const auto& request : upload) {
        reply = receiver.ProcessAsync(request, {});
    }
    const double uploadSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    // reply still holds the answer to the last chunk, which names the stored file that the sender
    // is then asked for.
    const std::string stored = nlohmann::json::parse(*reply.Data).at("fileName");

    Velloran::Daemon::SendFileListener sender;
    Velloran::Daemon::Message prepare;
    prepare._action = 2;
    prepare.Data = nlohmann::json({{"action", 0}, {"fileName", stored}}).dump();
    start = Clock::now();
    sender.ProcessAsync(prepare, {});
    for (const std::string& text : script.Get) {
        const auto reply =
            sender.ProcessAsync(*Velloran::Daemon::AppJsonCtx::ReadMessage(text), {});
        // The text is dropped; it is made so that the time includes turning the reply into JSON.
        Velloran::Daemon::AppJsonCtx::Write(reply);  // what the transport does next
    }
    const double downloadSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("%-17s upload   %8.1f MB/s   download %8.1f MB/s   (listeners, no transport)\n",
                "in process", megabytes / uploadSeconds, megabytes / downloadSeconds);
}

// The median of each figure over the runs.
Figures Median(std::vector<Figures> runs) {
    // Takes a pointer to a member, so the same code serves the double fields and the int Stalls.
    // Each figure is sorted by itself, so the result may combine values of different runs. With an
    // even count the upper middle is taken: of 4 runs, the third smallest.
    const auto median = [&](auto member) {
        std::vector<double> values;
        for (const Figures& run : runs) {
            values.push_back(static_cast<double>(run.*member));
        }
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    Figures figures;
    figures.UploadSeconds = median(&Figures::UploadSeconds);
    figures.DownloadSeconds = median(&Figures::DownloadSeconds);
    figures.PeakAfterUploadMiB = median(&Figures::PeakAfterUploadMiB);
    figures.PeakAfterDownloadMiB = median(&Figures::PeakAfterDownloadMiB);
    figures.SlowestUploadMs = median(&Figures::SlowestUploadMs);
    figures.SlowestDownloadMs = median(&Figures::SlowestDownloadMs);
    figures.Stalls = static_cast<int>(median(&Figures::Stalls));
    return figures;
}

// Prints one transport as two rows. Of the floor just the rates are shown; slowest reply, stalls
// and memory are those of the real service.
void Print(const char* transport, const Figures& real, const Figures& floor, double ceiling,
           double megabytes) {
    // Megabytes here are millions of bytes while the peak is in MiB, hence the factor 1.048576
    // below: 100 MiB for a 100 MB file prints 1.05 x.
    const auto rate = [&](double seconds) { return megabytes / seconds; };
    std::printf(
        "%-17s upload   %7.1f MB/s  ceiling %7.1f MB/s  %5.1f %%  floor %7.1f MB/s  slowest "
        "%6.1f ms  peak RSS %6.1f MiB (%.2f x file)\n",
        transport, rate(real.UploadSeconds), ceiling, 100 * rate(real.UploadSeconds) / ceiling,
        rate(floor.UploadSeconds), real.SlowestUploadMs, real.PeakAfterUploadMiB,
        real.PeakAfterUploadMiB * 1.048576 / megabytes);
    std::printf(
        "%-17s download %7.1f MB/s  ceiling %7.1f MB/s  %5.1f %%  floor %7.1f MB/s  slowest "
        "%6.1f ms  peak RSS %6.1f MiB  stalls > %.0f ms: %d\n",
        transport, rate(real.DownloadSeconds), ceiling, 100 * rate(real.DownloadSeconds) / ceiling,
        rate(floor.DownloadSeconds), real.SlowestDownloadMs, real.PeakAfterDownloadMiB, StallMs,
        real.Stalls);
}

}  // namespace

int main(int argc, char** argv) {
    // The floor modes are handled before anything else, because the benchmark starts itself with
    // these arguments and such a child must not set up folders or read them as a size.
    if (argc >= 2 && std::string(argv[1]) == "--floor-native") {
        return RunNativeFloor();
    }
    if (argc >= 3 && std::string(argv[1]) == "--floor-websocket") {
        return RunWebSocketFloor(static_cast<uint16_t>(std::stoi(argv[2])));
    }
    const double megabytes = argc >= 2 ? std::stod(argv[1]) : 100;
    // At least one run, as the medians need a value to pick.
    const int runs = argc >= 3 ? std::max(1, std::stoi(argv[2])) : 1;
    const auto size = static_cast<std::size_t>(megabytes * 1'000'000);
    ::signal(SIGPIPE, SIG_IGN);

    // A private home for the service: it empties its exchange folder at start.
    char rootTemplate[] = "/tmp/velloran-bench-transfer-XXXXXX";
    const fs::path root = ::mkdtemp(rootTemplate);
    for (const char* name : {"HOME", "XDG_RUNTIME_DIR", "XDG_DATA_HOME", "XDG_CONFIG_HOME",
                             "XDG_CACHE_HOME", "TMPDIR"}) {
        const fs::path dir = root / name;
        fs::create_directory(dir);
        // The XDG base directory specification asks for a runtime folder that its owner alone can
        // access.
        fs::permissions(dir, fs::perms::owner_all);
        ::setenv(name, dir.c_str(), 1);
    }
    // The reminder far ahead: the service must not start the real updater from here.
    Velloran::UpdateReminderConfig::SetRemindAfter(
        *Velloran::DateTime::ParseIso("9000-01-01T00:00:00Z"));
    Velloran::UpdateReminderConfig::SetLastChecked(Velloran::DateTime::UtcNow());
    // Written before the first service process starts, so the dates are in place when it runs.
    Velloran::UpdateReminderConfig::Save();

    std::mt19937_64 random(42);
    std::string file(size, '\0');
    // The fixed seed makes the same file each time. It is filled eight bytes at a time, and a
    // remainder of fewer than eight stays zero.
    for (std::size_t i = 0; i + 8 <= size; i += 8) {
        const uint64_t value = random();
        std::memcpy(file.data() + i, &value, 8);
    }
    Script script = MakeScript(file);
    // The resolved path of this program, used to start it again as the floor peers.
    const std::string self = fs::canonical("/proc/self/exe");
    std::printf("file %.0f MB in %zu chunks of 512 KiB\n", megabytes, script.Get.size());

    try {
        RunListenersInProcess(script, megabytes);
        std::vector<double> ceilings;
        std::vector<Figures> nativeReal, nativeFloor, wsReal, wsFloor;
        // Each round measures the ceiling and all four peers, so a change in the machine's load
        // over time touches them alike.
        for (int run = 0; run < runs; ++run) {
            ceilings.push_back(CeilingMBps(script, megabytes));
            {
                // The block ends both peers before the WebSocket part begins. Within it the real
                // service stays alive but idle while the floor is measured.
                Child service({VELLORAN_DAEMON_PATH, "chrome-extension://bench/"}, true);
                NativeClient client(service);
                nativeReal.push_back(Run(client, script, service, true, file));
                Child floorPeer({self, "--floor-native"}, true);
                NativeClient floorClient(floorPeer);
                nativeFloor.push_back(Run(floorClient, script, floorPeer, false, file));
            }
            {
                const uint16_t port = FreePort();
                // Started without pipes; the port travels in the URL argument, and WebSocketClient
                // waits until the service listens on it.
                Child service(
                    {VELLORAN_DAEMON_PATH, "velloran://start-ws?port=" + std::to_string(port)},
                    false);
                WebSocketClient client(port);
                wsReal.push_back(Run(client, script, service, true, file));
                const uint16_t floorPort = FreePort();
                Child floorPeer({self, "--floor-websocket", std::to_string(floorPort)}, false);
                WebSocketClient floorClient(floorPort);
                wsFloor.push_back(Run(floorClient, script, floorPeer, false, file));
            }
        }
        // Chosen in the same way as in Median, the upper middle for an even count.
        std::sort(ceilings.begin(), ceilings.end());
        const double ceiling = ceilings[ceilings.size() / 2];
        std::printf("ceiling (Base64 decode + SHA-256, OpenSSL, this process): %.1f MB/s\n",
                    ceiling);
        Print("native messaging", Median(nativeReal), Median(nativeFloor), ceiling, megabytes);
        Print("websocket", Median(wsReal), Median(wsFloor), ceiling, megabytes);
    } catch (const std::exception& failure) {
        // By now unwinding has run the Child destructors, so the peers have ended before their
        // folders are deleted.
        std::fprintf(stderr, "benchmark failed: %s\n", failure.what());
        fs::remove_all(root);
        return 1;
    }
    fs::remove_all(root);
    return 0;
}
