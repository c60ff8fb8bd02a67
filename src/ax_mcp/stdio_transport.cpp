#include "ax_mcp/stdio_transport.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>

#include "process/child.h"

namespace ax_mcp {

namespace {

asio::awaitable<void> end_group(std::shared_ptr<process::Child> child) { co_await child->end(); }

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
        asio::co_spawn(strand, end_group(child), asio::detached);
        co_return false;
    };
    return end;
}

}  // namespace ax_mcp
