#include "http/loopback_listener.h"

#include <atomic>
#include <memory>
#include <vector>

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ip/v6_only.hpp>
#include <asio/read_until.hpp>
#include <asio/steady_timer.hpp>
#include <asio/streambuf.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "http/accept_guard.h"
#include "log/log.h"
#include "runtime/asio_runtime.h"
#include "runtime/task_group.h"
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
    // One per loopback address, all on the same port.
    std::vector<std::unique_ptr<tcp::acceptor>> acceptors;
    ListenerOptions options;
    Handler handler;
    std::uint16_t port = 0;
    std::atomic<bool> running{true};
    HeldConnections held;
    // The accept loops and the connections, each holding the listener. Stopping ends
    // the accept loops; a connection ends by its own bounds (the head's time, the
    // drain after the page), since cutting the drain short would let a reset hide the
    // page it just sent.
    runtime::TaskGroup tasks;

    void close_acceptors() {
        asio::error_code ec;
        for (auto& a : acceptors) a->close(ec);
    }

    void close() {
        asio::post(strand, [self = shared_from_this()] {
            // The port is free once `running` reads false: close first.
            self->close_acceptors();
            self->running = false;
        });
    }

    asio::awaitable<void> accept_loop(tcp::acceptor& acceptor) {
        auto self = shared_from_this();
        AcceptBackoff backoff;
        while (running) {
            auto [ec, accepted] = co_await acceptor.async_accept(use_tuple);
            if (!running) break;
            if (ec) {
                if (ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor) break;
                if (!AcceptBackoff::is_exhaustion(ec)) {
                    vlog::error(kTarget, "Error reading incoming connection: {}", util::os_error_text(ec.value()));
                    continue;
                }
                // Out of descriptors: the connection stays queued, and trying again at
                // once would only spin and fill the log.
                const auto pause = backoff.next_pause();
                if (backoff.first_failure())
                    vlog::error(kTarget, "Error reading incoming connection: {}", util::os_error_text(ec.value()));
                asio::steady_timer wait(strand, pause);
                co_await wait.async_wait(use_tuple);
                continue;
            }
            backoff.succeeded();
            auto socket = std::make_shared<tcp::socket>(std::move(accepted));
            held.hold(socket);
            tasks.spawn(strand, serve(std::move(socket)));
        }
    }

    asio::awaitable<void> serve(std::shared_ptr<tcp::socket> held_socket) {
        using namespace asio::experimental::awaitable_operators;
        auto self = shared_from_this();
        tcp::socket& socket = *held_socket;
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
                close_acceptors();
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
    auto listen_on = [&](const asio::ip::address& address, std::uint16_t p, asio::error_code& ec) {
        auto acc = std::make_unique<tcp::acceptor>(impl->strand);
        tcp::endpoint ep(address, p);
        acc->open(ep.protocol(), ec);
        // ::1 alone: a dual-stack socket would also take the IPv4 side.
        if (!ec && address.is_v6()) acc->set_option(asio::ip::v6_only(true), ec);
        // A finished sign-in's connections linger in TIME_WAIT on the port; without
        // this the next sign-in could not listen there for a minute. (Linux still
        // refuses a second listener on a port that is in use.)
        if (!ec) acc->set_option(tcp::acceptor::reuse_address(true), ec);
        if (!ec) acc->bind(ep, ec);
        if (!ec) acc->listen(asio::socket_base::max_listen_connections, ec);
        return acc;
    };
    asio::error_code last;
    for (auto p : ports) {
        asio::error_code ec;
        std::vector<std::unique_ptr<tcp::acceptor>> acceptors;
        acceptors.push_back(listen_on(asio::ip::make_address_v4("127.0.0.1"), p, ec));
        if (!ec && impl->options.every_loopback_address) {
            const std::uint16_t bound = acceptors.front()->local_endpoint().port();
            auto v6 = listen_on(asio::ip::make_address_v6("::1"), bound, ec);
            // Without IPv6 on the loopback device nothing can listen on ::1, so the
            // address cannot lead anywhere else either.
            if (ec == asio::error::address_family_not_supported || ec == std::errc::address_not_available)
                ec.clear();
            else if (!ec)
                acceptors.push_back(std::move(v6));
        }
        if (ec) {
            // A port that one of the addresses cannot take counts as taken.
            last = ec;
            continue;
        }
        impl->port = acceptors.front()->local_endpoint().port();
        impl->acceptors = std::move(acceptors);
        for (auto& acc : impl->acceptors) impl->tasks.spawn(impl->strand, impl->accept_loop(*acc));
        return std::make_shared<LoopbackListener>(impl);
    }
    return util::unexpected(util::os_error_text(last.value()));
}

std::uint16_t LoopbackListener::port() const { return impl_->port; }
void LoopbackListener::stop() { impl_->close(); }
bool LoopbackListener::running() const { return impl_->running; }
LoopbackListener::~LoopbackListener() = default;

}  // namespace http
