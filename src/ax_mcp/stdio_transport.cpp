#include "ax_mcp/stdio_transport.h"

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>

#include "process/child.h"
#include "runtime/background.h"

namespace ax_mcp {

namespace {

// Ends the server's group politely; cancelled (the application ending), at once.
asio::awaitable<void> end_group(std::shared_ptr<process::Child> child) {
    try {
        co_await child->end();
    } catch (const std::exception&) {
        child->kill();
    }
}

}  // namespace

util::Expected<TransportEnd, std::string> start_stdio_transport(const asio::any_io_executor& ex,
                                                                const StdioServer& server) {
    asio::any_io_executor strand = asio::make_strand(ex);
    process::Command command{.program = server.command,
                             .args = server.args,
                             .env = server.env,
                             .in = process::Stdio::Pipe,
                             .out = process::Stdio::Pipe,
                             .err = process::Stdio::Inherit};
    auto started = process::Child::start(strand, command);
    if (!started) return util::unexpected(std::move(started).error());
    auto child = std::make_shared<process::Child>(std::move(*started));
    TransportEnd end;
    end.duplex = std::make_unique<jsonrpc::StreamDuplex>(std::move(child->out()), std::move(child->in()));
    end.finish = [child, strand](std::chrono::milliseconds limit) -> asio::awaitable<bool> {
        using namespace asio::experimental::awaitable_operators;
        asio::steady_timer timer(strand, limit);
        auto first = co_await (child->wait() || timer.async_wait(asio::use_awaitable));
        if (first.index() == 0) {
            child->kill();  // whatever it left behind in its group
            co_return true;
        }
        // The close that asked has given up waiting; the group's end goes on without
        // it, and the application's end cancels and awaits it.
        runtime::background_tasks().spawn(strand, end_group(child));
        co_return false;
    };
    return end;
}

}  // namespace ax_mcp
