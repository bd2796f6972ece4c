// A scripted WebSocket client for the transport tests: reads commands from standard input,
// one per line, and prints one result line per command.
//   header NAME VALUE     extra header for the next connect
//   host VALUE            Host header for the next connect (default 127.0.0.1:PORT)
//   connect               -> "connected" | "refused STATUS" | "error TEXT"
//   ping FRAMES SIZE      ping request of SIZE bytes in FRAMES frames -> "sent"
//   send TEXT             TEXT as one text message -> "sent"
//   binary TEXT           TEXT as one binary message -> "sent"
//   recv                  -> "message TEXT" | "closed CODE REASON" | "error TEXT"
//   close                 close 1000 and wait for the answer -> "closed CODE REASON"
//   http TARGET           plain GET on a new connection -> "http STATUS BODYSIZE"
//   probe                 upgrade request on a new connection, with the host and headers
//                         set for it -> "http STATUS BODYSIZE"
#include <chrono>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

// The service may still be starting: retry for a while.
tcp::socket Connect(asio::io_context& ioc, unsigned short port) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    for (;;) {
        tcp::socket socket(ioc);
        boost::system::error_code ec;
        socket.connect({asio::ip::make_address("127.0.0.1"), port}, ec);
        if (!ec) {
            return socket;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            throw boost::system::system_error(ec);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

void Say(const std::string& line) {
    std::cout << line << std::endl;
}

void SayClosed(const websocket::stream<tcp::socket>& ws) {
    Say("closed " + std::to_string(ws.reason().code) + " " +
        std::string(ws.reason().reason.data(), ws.reason().reason.size()));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: WsClient PORT\n";
        return 2;
    }
    const auto port = static_cast<unsigned short>(std::stoi(argv[1]));
    asio::io_context ioc;
    std::optional<websocket::stream<tcp::socket>> ws;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string host = "127.0.0.1:" + std::to_string(port);

    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream words(line);
        std::string command;
        words >> command;
        try {
            if (command == "header") {
                std::string name, value;
                words >> name;
                std::getline(words >> std::ws, value);
                headers.emplace_back(name, value);
            } else if (command == "host") {
                std::getline(words >> std::ws, host);
            } else if (command == "connect") {
                ws.emplace(Connect(ioc, port));
                ws->set_option(
                    websocket::stream_base::decorator([headers](websocket::request_type& request) {
                        for (const auto& [name, value] : headers) {
                            request.set(name, value);
                        }
                    }));
                ws->read_message_max(0);
                websocket::response_type response;
                boost::system::error_code ec;
                ws->handshake(response, host, "/", ec);
                if (ec == websocket::error::upgrade_declined) {
                    Say("refused");
                    ws.reset();
                } else if (ec) {
                    Say("error " + ec.message());
                    ws.reset();
                } else {
                    Say("connected");
                }
                headers.clear();
            } else if (command == "ping" || command == "send" || command == "binary") {
                std::string text;
                std::size_t frames = 1;
                if (command == "ping") {
                    std::size_t size = 0;
                    words >> frames >> size;
                    const std::string head = R"({"action":0,"data":")";
                    const std::string tail = R"("})";
                    text = head + std::string(size - head.size() - tail.size(), 'p') + tail;
                } else {
                    std::getline(words >> std::ws, text);
                }
                ws->binary(command == "binary");
                ws->auto_fragment(false);
                const std::size_t step = text.size() / frames + 1;
                for (std::size_t offset = 0; offset < text.size();) {
                    const std::size_t n = std::min(step, text.size() - offset);
                    const bool last = offset + n >= text.size();
                    ws->write_some(last, asio::buffer(text.data() + offset, n));
                    offset += n;
                    if (last) {
                        break;
                    }
                }
                if (text.empty()) {
                    ws->write(asio::buffer(text));
                }
                Say("sent");
            } else if (command == "recv") {
                beast::flat_buffer buffer;
                boost::system::error_code ec;
                ws->read(buffer, ec);
                if (ec == websocket::error::closed) {
                    SayClosed(*ws);
                } else if (ec) {
                    Say("error " + ec.message());
                } else {
                    Say("message " + beast::buffers_to_string(buffer.data()));
                }
            } else if (command == "close") {
                ws->close(websocket::close_reason(websocket::close_code::normal, "bye"));
                // Drain until the service's close frame has been read.
                beast::flat_buffer buffer;
                boost::system::error_code ec;
                while (!ec) {
                    ws->read(buffer, ec);
                }
                SayClosed(*ws);
                ws.reset();
            } else if (command == "http" || command == "probe") {
                std::string target = "/";
                words >> target;
                beast::tcp_stream stream(Connect(ioc, port));
                http::request<http::empty_body> request{http::verb::get, target, 11};
                request.set(http::field::host, host);
                if (command == "probe") {
                    request.set(http::field::connection, "Upgrade");
                    request.set(http::field::upgrade, "websocket");
                    request.set(http::field::sec_websocket_version, "13");
                    request.set(http::field::sec_websocket_key, "dGhlIHNhbXBsZSBub25jZQ==");
                    for (const auto& [name, value] : headers) {
                        request.set(name, value);
                    }
                    headers.clear();
                }
                http::write(stream, request);
                beast::flat_buffer buffer;
                http::response<http::string_body> response;
                http::read(stream, buffer, response);
                Say("http " + std::to_string(response.result_int()) + " " +
                    std::to_string(response.body().size()));
            } else if (!command.empty()) {
                Say("error unknown command " + command);
            }
        } catch (const std::exception& failure) {
            Say(std::string("error ") + failure.what());
        }
    }
    return 0;
}
