#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/teardown.hpp>

namespace Velloran::Daemon {

// The layer under the service's WebSocket. Beast answers a client's close frame on its own,
// echoing the client's status code with no reason; pages of this service expect the answer
// 1000 "Client closed connection". Once ExpectCloseReply() has been called (from the control
// callback that sees the client's close frame), the next close frame Beast writes is sent as
// that answer instead. Everything else passes through unchanged.
class CloseReplyStream {
public:
    using executor_type = boost::beast::tcp_stream::executor_type;

    explicit CloseReplyStream(boost::beast::tcp_stream&& stream) : _stream(std::move(stream)) {}

    void ExpectCloseReply(uint16_t code, std::string_view reason) {
        // Server frames are unmasked: FIN + close opcode, payload length, code, reason.
        const std::size_t length = 2 + std::min<std::size_t>(reason.size(), 123);
        _closeReply.assign({'\x88', static_cast<char>(length), static_cast<char>(code >> 8),
                            static_cast<char>(code & 0xFF)});
        _closeReply.append(reason.substr(0, length - 2));
    }

    executor_type get_executor() noexcept { return _stream.get_executor(); }
    boost::beast::tcp_stream& next_layer() noexcept { return _stream; }
    const boost::beast::tcp_stream& next_layer() const noexcept { return _stream; }

    template <class MutableBufferSequence, class ReadHandler>
    auto async_read_some(const MutableBufferSequence& buffers, ReadHandler&& handler) {
        return _stream.async_read_some(buffers, std::forward<ReadHandler>(handler));
    }

    template <class ConstBufferSequence, class WriteHandler>
    auto async_write_some(const ConstBufferSequence& buffers, WriteHandler&& handler) {
        if (_closeReply.empty() || !StartsWithCloseFrame(buffers)) {
            return _stream.async_write_some(buffers, std::forward<WriteHandler>(handler));
        }
        const std::size_t replaced = boost::asio::buffer_size(buffers);
        return boost::asio::async_initiate<WriteHandler,
                                           void(boost::system::error_code, std::size_t)>(
            [this, replaced](auto completion) {
                auto reply = std::make_shared<std::string>(std::move(_closeReply));
                _closeReply.clear();
                boost::asio::async_write(_stream, boost::asio::buffer(*reply),
                                         [reply, replaced, completion = std::move(completion)](
                                             boost::system::error_code ec, std::size_t) mutable {
                                             std::move(completion)(ec, ec ? 0 : replaced);
                                         });
            },
            handler);
    }

private:
    template <class ConstBufferSequence>
    static bool StartsWithCloseFrame(const ConstBufferSequence& buffers) {
        for (auto it = boost::asio::buffer_sequence_begin(buffers);
             it != boost::asio::buffer_sequence_end(buffers); ++it) {
            const boost::asio::const_buffer piece(*it);
            if (piece.size() > 0) {
                return static_cast<const uint8_t*>(piece.data())[0] == 0x88;
            }
        }
        return false;
    }

    boost::beast::tcp_stream _stream;
    std::string _closeReply;
};

// After the close handshake (or a failure) the connection is ended at once: waiting for
// the client to drop its end would keep the next client waiting for up to the time-out.
inline void teardown(boost::beast::role_type /*role*/, CloseReplyStream& stream,
                     boost::system::error_code& ec) {
    ec = {};
    boost::system::error_code ignored;
    stream.next_layer().socket().shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
}

template <class TeardownHandler>
void async_teardown(boost::beast::role_type role, CloseReplyStream& stream,
                    TeardownHandler&& handler) {
    boost::system::error_code ec;
    teardown(role, stream, ec);
    boost::asio::post(stream.get_executor(),
                      boost::beast::bind_front_handler(std::forward<TeardownHandler>(handler), ec));
}

}  // namespace Velloran::Daemon
