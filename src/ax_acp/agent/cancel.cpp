/*
 * Implements a one-way cancellation flag whose state is shared by the copies of a token. wait()
 * registers a wake-up and sleeps on a timer that is not meant to expire. cancel() sets the flag,
 * takes the wake-ups out and runs them, and each posts a timer cancel to its waiter's executor.
 * The waiter checks the flag again before it returns.
 */
#include "ax_acp/agent/cancel.h"

#include <functional>
#include <map>
#include <mutex>

#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace ax_acp {

struct CancelToken::State {
    std::mutex mu;
    bool cancelled = false;
    std::uint64_t next_id = 0;
    std::map<std::uint64_t, std::function<void()>> waiters;
};

CancelToken::CancelToken() : state_(std::make_shared<State>()) {}

void CancelToken::cancel() const {
    std::map<std::uint64_t, std::function<void()>> waiters;
    {
        std::lock_guard lock(state_->mu);
        if (state_->cancelled) return;
        state_->cancelled = true;
        // Taking the map out lets the wake-ups run without the lock, and the early return above
        // keeps a second cancel from running them again.
        waiters.swap(state_->waiters);
    }
    for (auto& [id, wake] : waiters) wake();
}

bool CancelToken::is_cancelled() const {
    std::lock_guard lock(state_->mu);
    return state_->cancelled;
}

asio::awaitable<void> CancelToken::wait() const {
    auto ex = co_await asio::this_coro::executor;
    auto timer = std::make_shared<asio::steady_timer>(ex, asio::steady_timer::time_point::max());
    std::uint64_t id = 0;
    {
        // The check and the registration share one lock. Otherwise a cancel() between them would
        // find no waiter to wake, and this wait would sleep on.
        std::lock_guard lock(state_->mu);
        if (state_->cancelled) co_return;
        id = state_->next_id++;
        // The timer is cancelled on its own executor: asio timers are not thread-safe.
        state_->waiters.emplace(id, [ex, timer] { asio::post(ex, [timer] { timer->cancel(); }); });
    }
    struct Unregister {
        std::shared_ptr<State> state;
        std::uint64_t id;
        // Runs on each way out, also when the coroutine frame is destroyed mid-wait. Erasing an id
        // that cancel() has already taken out does nothing.
        ~Unregister() {
            std::lock_guard lock(state->mu);
            state->waiters.erase(id);
        }
    } unregister{state_, id};
    // A wake-up with neither the token set nor a cancellation requested goes round and waits
    // again.
    for (;;) {
        std::error_code ec;
        co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, ec));
        if (is_cancelled()) co_return;
        // Woken without the token being set: the wait itself was abandoned.
        if (ec == asio::error::operation_aborted) {
            auto cs = co_await asio::this_coro::cancellation_state;
            if (cs.cancelled() != asio::cancellation_type::none) co_return;
        }
    }
}

}  // namespace ax_acp
