/*
 * Runs jobs on a separate four-thread pool, optionally racing a job against a timer. Both sides
 * share one atomic flag, and whichever sets it first gives the answer.
 */
#include "git/network.h"

#include <atomic>

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/thread_pool.hpp>

namespace git {

namespace {
asio::thread_pool& pool() {
    // Never destroyed: a thread held by a silent server must not block exit.
    static auto* p = new asio::thread_pool(4);
    return *p;
}
}  // namespace

void run_network(std::function<void()> job) { asio::post(pool(), std::move(job)); }

void run_network_bounded(std::function<void(const std::function<bool()>& claim)> job, std::chrono::milliseconds bound,
                         std::function<void()> on_timeout) {
    auto claimed = std::make_shared<std::atomic<bool>>(false);
    auto timer = std::make_shared<asio::steady_timer>(pool().get_executor(), bound);
    // The handler holds the timer, which keeps it alive while it waits. The bound counts from this
    // call, so time spent queued is included.
    timer->async_wait([claimed, timer, on_timeout = std::move(on_timeout)](const std::error_code& ec) {
        if (ec) return;
        if (!claimed->exchange(true)) on_timeout();
    });
    asio::post(pool(), [claimed, timer, job = std::move(job)] {
        std::function<bool()> claim = [claimed, timer] {
            // exchange returns the old value, so just one side sees false. This also settles the
            // case where the timer has already expired and cancel comes too late.
            if (claimed->exchange(true)) return false;
            timer->cancel();
            return true;
        };
        job(claim);
    });
}

}  // namespace git
