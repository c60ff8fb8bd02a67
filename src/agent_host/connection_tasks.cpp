#include "agent_host/connection_tasks.h"

#include <system_error>
#include <utility>

#include <asio/strand.hpp>
#include <asio/this_coro.hpp>

#include "runtime/asio_runtime.h"
#include "runtime/background.h"

namespace agent_host {

ConnectionTasks::ConnectionTasks() {
    auto [sender, receiver] = Oneshot<bool>::make();
    lease_.emplace(std::move(sender));
    held_.emplace(std::move(receiver));
}

void ConnectionTasks::start(asio::awaitable<void> task) { serving_.spawn(runtime::io_context(), std::move(task)); }

// Each turn on a strand of its own: the cancel at the connection's end comes from
// another thread.
void ConnectionTasks::start_turn(asio::awaitable<void> turn) {
    turns_.spawn(asio::make_strand(runtime::io_context()), std::move(turn));
}

void ConnectionTasks::release() {
    std::optional<Oneshot<bool>::Sender> dropped;
    std::lock_guard lock(mu_);
    dropped.swap(lease_);
}

asio::awaitable<void> ConnectionTasks::released() { co_await held_->wait(); }

asio::awaitable<void> ConnectionTasks::end_turns() {
    turns_.cancel();
    co_await turns_.wait();
}

// On a strand, as the turns are: the application's end cancels from its own thread.
void ConnectionTasks::keep_until_application_end(std::shared_ptr<ConnectionTasks> tasks) {
    runtime::background_tasks().spawn(asio::make_strand(runtime::io_context()), kept(std::move(tasks)));
}

asio::awaitable<void> ConnectionTasks::kept(std::shared_ptr<ConnectionTasks> tasks) {
    bool ending = false;
    try {
        co_await tasks->serving_.wait();
        co_await tasks->turns_.wait();
    } catch (const std::system_error&) {
        ending = true;
    }
    if (!ending) co_return;
    // The application is ending (its own wait is bounded): the connection ends in its
    // order, not by a cancel of its serving, whose flush would then fail at once.
    co_await asio::this_coro::reset_cancellation_state();
    tasks->release();
    co_await tasks->serving_.wait();
    co_await tasks->end_turns();
}

}  // namespace agent_host
