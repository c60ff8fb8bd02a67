// A lock for coroutines: waiting for it suspends the caller instead of blocking a
// thread, and holders are admitted one at a time in arrival order.
#pragma once

#include <deque>
#include <functional>
#include <mutex>

#include "command/task.h"

namespace agent_host {

class AsyncMutex {
public:
    class Guard {
    public:
        Guard() = default;
        explicit Guard(AsyncMutex* m) : m_(m) {}
        Guard(Guard&& o) noexcept : m_(o.m_) { o.m_ = nullptr; }
        Guard& operator=(Guard&& o) noexcept {
            if (this != &o) {
                release();
                m_ = o.m_;
                o.m_ = nullptr;
            }
            return *this;
        }
        ~Guard() { release(); }
        void release() {
            if (m_) m_->unlock();
            m_ = nullptr;
        }

    private:
        AsyncMutex* m_ = nullptr;
    };

    command::Task<Guard> lock() {
        auto start = [this](auto resume) {
            std::unique_lock lock(mu_);
            if (!held_) {
                held_ = true;
                lock.unlock();
                resume(command::detail::StepResult<void>{});
                return;
            }
            waiters_.emplace_back([resume]() mutable { resume(command::detail::StepResult<void>{}); });
        };
        auto r = co_await command::detail::suspend_until<void>(std::move(start));
        command::detail::unwrap<void>(std::move(r));
        co_return Guard(this);
    }

private:
    void unlock() {
        std::function<void()> next;
        {
            std::lock_guard lock(mu_);
            if (waiters_.empty()) {
                held_ = false;
                return;
            }
            next = std::move(waiters_.front());
            waiters_.pop_front();
        }
        next();  // ownership passes straight to the next waiter
    }

    std::mutex mu_;
    bool held_ = false;
    std::deque<std::function<void()>> waiters_;
};

}  // namespace agent_host
