#include "ax_acp/child_transport.h"

#include <array>

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>

#include "log/log.h"
#include "process/child.h"
#include "runtime/background.h"
#include "runtime/tuple_awaitable.h"

namespace acp {
namespace {

using runtime::tuple_awaitable;

// Logs the child's standard error one line at a time until it closes.
asio::awaitable<void> log_stderr(std::shared_ptr<process::Child::Stream> err, std::string target) {
    std::array<char, 4096> buf;
    std::string line;
    bool cut = false;
    while (true) {
        auto [ec, n] = co_await err->async_read_some(asio::buffer(buf), tuple_awaitable);
        for (std::size_t i = 0; i < n; ++i) {
            char c = buf[i];
            if (c == '\n') {
                vlog::debug(target, "agent stderr: {}{}", line, cut ? " [cut]" : "");
                line.clear();
                cut = false;
            } else if (line.size() < kMaxStderrLine) {
                line += c;
            } else {
                cut = true;
            }
        }
        if (ec) break;
    }
    if (!line.empty()) vlog::debug(target, "agent stderr: {}", line);
}

// Ends the child after its input was closed: a polite exit first, then the group.
asio::awaitable<void> finish_child(std::shared_ptr<process::Child> child, std::chrono::milliseconds grace) {
    using namespace asio::experimental::awaitable_operators;
    asio::steady_timer timer(co_await asio::this_coro::executor, grace);
    try {
        co_await (child->wait() || timer.async_wait(asio::use_awaitable));
        co_await child->end(grace);
    } catch (const std::exception&) {
        child->kill();
    }
}

class ChildDuplex final : public jsonrpc::Duplex {
public:
    ChildDuplex(asio::any_io_executor ex, std::shared_ptr<process::Child> child, std::chrono::milliseconds grace)
        : ex_(std::move(ex)), child_(std::move(child)), grace_(grace), inner_(std::move(child_->out()), std::move(child_->in())) {}
    ~ChildDuplex() override { close(); }

    asio::awaitable<std::size_t> read_some(char* data, std::size_t size) override {
        co_return co_await inner_.read_some(data, size);
    }
    asio::awaitable<void> write(std::string_view bytes) override { co_await inner_.write(bytes); }
    void close() override {
        inner_.close();
        if (child_) runtime::background_tasks().spawn(ex_, finish_child(std::exchange(child_, nullptr), grace_));
    }

private:
    asio::any_io_executor ex_;
    std::shared_ptr<process::Child> child_;
    std::chrono::milliseconds grace_;
    jsonrpc::StreamDuplex inner_;
};

}  // namespace

util::Expected<std::unique_ptr<jsonrpc::Duplex>, std::string> start_child_transport(const asio::any_io_executor& ex,
                                                                                    const ChildProgram& p) {
    // The child's streams and its end run on one strand of their own.
    asio::any_io_executor strand = asio::make_strand(ex);
    process::Command command{.program = p.program,
                             .args = p.args,
                             .env = p.env,
                             .in = process::Stdio::Pipe,
                             .out = process::Stdio::Pipe,
                             .err = process::Stdio::Pipe};
    auto started = process::Child::start(strand, command);
    if (!started) return util::unexpected(std::move(started).error());
    auto child = std::make_shared<process::Child>(std::move(*started));
    auto err = std::make_shared<process::Child::Stream>(std::move(child->err()));
    // The child's log and its end outlive the transport (the connection lets go of it
    // before the child has exited): they are the application's tasks, and the
    // application's end cancels them, which ends the child's group at once.
    runtime::background_tasks().spawn(strand, log_stderr(err, p.stderr_target));
    return std::unique_ptr<jsonrpc::Duplex>(std::make_unique<ChildDuplex>(strand, std::move(child), p.grace));
}

}  // namespace acp
