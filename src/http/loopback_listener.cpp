#include "http/loopback_listener.h"

#include <atomic>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read_until.hpp>
#include <asio/steady_timer.hpp>
#include <asio/streambuf.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "log/log.h"
#include "runtime/asio_runtime.h"
#include "util/os_error.h"

namespace http {

namespace {
constexpr const char* kTarget = "vorel_framework::oauth";
using tcp = asio::ip::tcp;
constexpr auto use_tuple = asio::experimental::as_tuple(asio::use_awaitable);

struct Head {
    std::string method;
    std::string target;  // empty when the head is malformed
    std::string host;
};

// The method, request target and Host header of a request head.
Head parse_head(const std::string& head) {
    auto line_end = head.find("\r\n");
    std::string line = head.substr(0, line_end);
    auto sp1 = line.find(' ');
    auto sp2 = line.rfind(' ');
    if (sp1 == std::string::npos || sp2 == sp1 || line.compare(sp2 + 1, 5, "HTTP/") != 0) return {};
    std::string method = line.substr(0, sp1);
    std::string target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    if (target.empty() || target.front() != '/') return {};
    std::string host;
    std::size_t pos = line_end;
    while (pos != std::string::npos && pos + 2 < head.size()) {
        auto next = head.find("\r\n", pos + 2);
        std::string field = head.substr(pos + 2, next == std::string::npos ? std::string::npos : next - pos - 2);
        auto colon = field.find(':');
        if (colon != std::string::npos) {
            std::string name = field.substr(0, colon);
            for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (name == "host") {
                host = field.substr(colon + 1);
                host.erase(0, host.find_first_not_of(" \t"));
                host.erase(host.find_last_not_of(" \t") + 1);
            }
        }
        pos = next;
    }
    // Only a plain host[:port] may stand in the address.
    for (char c : host)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == ':' || c == '-' || c == '[' || c == ']'))
            return {method, target, {}};
    return {method, target, host};
}
}  // namespace

std::string_view not_found_reply() {
    return "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 9\r\n"
           "Cache-Control: no-store\r\nConnection: close\r\n\r\nNot Found";
}

struct LoopbackListener::Impl : std::enable_shared_from_this<Impl> {
    asio::strand<asio::io_context::executor_type> strand{asio::make_strand(runtime::io_context())};
    tcp::acceptor acceptor{strand};
    ListenerOptions options;
    Handler handler;
    std::uint16_t port = 0;
    std::atomic<bool> running{true};

    void close() {
        asio::post(strand, [self = shared_from_this()] {
            // The port is free once `running` reads false: close first.
            asio::error_code ec;
            self->acceptor.close(ec);
            self->running = false;
        });
    }

    asio::awaitable<void> accept_loop() {
        auto self = shared_from_this();
        while (running) {
            auto [ec, socket] = co_await acceptor.async_accept(use_tuple);
            if (!running) break;
            if (ec) {
                if (ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor) break;
                vlog::error(kTarget, "Error reading incoming connection: {}", util::os_error_text(ec.value()));
                continue;
            }
            asio::co_spawn(strand, serve(std::move(socket)), asio::detached);
        }
    }

    asio::awaitable<void> serve(tcp::socket socket) {
        using namespace asio::experimental::awaitable_operators;
        auto self = shared_from_this();
        asio::streambuf buf(options.max_head);
        asio::steady_timer timer(strand, options.head_timeout);
        auto read = co_await (asio::async_read_until(socket, buf, "\r\n\r\n", use_tuple) ||
                              timer.async_wait(use_tuple));
        if (read.index() != 0 || std::get<0>(std::get<0>(read))) co_return;  // too slow, too large or cut
        std::string text(asio::buffers_begin(buf.data()), asio::buffers_end(buf.data()));
        auto head = parse_head(text);
        // Only a GET of the callback's path is the callback; a browser's favicon
        // request, a form posted by a page, junk: 404, and the wait goes on.
        const bool callback = !head.target.empty() && head.method == "GET" &&
                              head.target.substr(0, head.target.find_first_of("?#")) == options.path;

        std::string reply = callback ? "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                                           std::to_string(options.reply_page.size()) +
                                           "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" +
                                           options.reply_page
                                     : std::string(not_found_reply());
        co_await asio::async_write(socket, asio::buffer(reply), use_tuple);
        asio::error_code ec;
        // The handler hears of the callback once its page is written, not after the
        // drain below: a browser that keeps the connection open would otherwise hold
        // it back, and a later callback could be heard first or end the wait before it.
        if (running && callback) {
            std::string url = "http://" + (head.host.empty() ? "127.0.0.1:" + std::to_string(port) : head.host) + head.target;
            if (!handler(url)) {
                acceptor.close(ec);
                running = false;
            }
        }
        // Half-close and drain briefly: unread bytes would make the kernel reset the
        // connection and the browser show an error instead of the page.
        socket.shutdown(tcp::socket::shutdown_send, ec);
        timer.expires_after(std::chrono::milliseconds(500));
        char sink[1024];
        co_await (socket.async_read_some(asio::buffer(sink), use_tuple) || timer.async_wait(use_tuple));
        socket.close(ec);
    }
};

util::Expected<std::shared_ptr<LoopbackListener>, std::string> LoopbackListener::start(ListenerOptions options,
                                                                                      Handler handler) {
    auto impl = std::make_shared<Impl>();
    impl->options = std::move(options);
    impl->handler = std::move(handler);
    std::vector<std::uint16_t> ports = impl->options.ports;
    if (ports.empty()) ports.push_back(0);
    asio::error_code last;
    for (auto p : ports) {
        asio::error_code ec;
        tcp::acceptor acc(impl->strand);
        tcp::endpoint ep(asio::ip::make_address_v4("127.0.0.1"), p);
        acc.open(ep.protocol(), ec);
        // A finished sign-in's connections linger in TIME_WAIT on the port; without
        // this the next sign-in could not listen there for a minute. (Linux still
        // refuses a second listener on a port that is in use.)
        if (!ec) acc.set_option(tcp::acceptor::reuse_address(true), ec);
        if (!ec) acc.bind(ep, ec);
        if (!ec) acc.listen(asio::socket_base::max_listen_connections, ec);
        if (ec) {
            last = ec;
            continue;
        }
        impl->port = acc.local_endpoint().port();
        impl->acceptor = std::move(acc);
        asio::co_spawn(impl->strand, impl->accept_loop(), asio::detached);
        return std::make_shared<LoopbackListener>(impl);
    }
    return util::unexpected(util::os_error_text(last.value()));
}

std::uint16_t LoopbackListener::port() const { return impl_->port; }
void LoopbackListener::stop() { impl_->close(); }
bool LoopbackListener::running() const { return impl_->running; }
LoopbackListener::~LoopbackListener() = default;

}  // namespace http
