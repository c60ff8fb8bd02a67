// One-shot channels between tasks: a sender that delivers at most one value, and a
// receiver that resumes with that value, or with nothing once the sender is gone.
// Either side may live on any thread; the waiting coroutine resumes on its own
// executor.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "command/task.h"

namespace agent_host {

template <class T>
class Oneshot {
    struct Shared {
        std::mutex mu;
        std::optional<T> value;
        bool closed = false;
        std::function<void(std::optional<T>)> waiter;
        void finish(std::optional<T> v) {
            std::function<void(std::optional<T>)> w;
            {
                std::lock_guard lock(mu);
                if (closed) return;
                closed = true;
                if (!waiter) {
                    value = std::move(v);
                    return;
                }
                w = std::move(waiter);
            }
            w(std::move(v));
        }
    };

public:
    // Dropping the last copy of the sender without sending closes the channel.
    class Sender {
    public:
        Sender() = default;
        explicit Sender(std::shared_ptr<Shared> s) : guard_(new Guard{std::move(s)}, Deleter{}) {}
        // False when the channel was already finished.
        bool send(T value) {
            if (!guard_) return false;
            auto s = guard_->shared;
            {
                std::lock_guard lock(s->mu);
                if (s->closed) return false;
            }
            s->finish(std::move(value));
            return true;
        }
        explicit operator bool() const { return static_cast<bool>(guard_); }

    private:
        struct Guard {
            std::shared_ptr<Shared> shared;
        };
        struct Deleter {
            void operator()(Guard* g) const {
                g->shared->finish(std::nullopt);
                delete g;
            }
        };
        std::shared_ptr<Guard> guard_;
    };

    class Receiver {
    public:
        explicit Receiver(std::shared_ptr<Shared> s) : s_(std::move(s)) {}
        // The value, or nothing when the sender was dropped without one.
        command::Task<std::optional<T>> wait() {
            auto s = s_;
            auto start = [s](auto resume) {
                std::unique_lock lock(s->mu);
                if (s->closed) {
                    std::optional<T> v = std::move(s->value);
                    lock.unlock();
                    command::detail::StepResult<std::optional<T>> r;
                    r.value.emplace(std::move(v));
                    resume(std::move(r));
                    return;
                }
                s->waiter = [resume](std::optional<T> v) mutable {
                    command::detail::StepResult<std::optional<T>> r;
                    r.value.emplace(std::move(v));
                    resume(std::move(r));
                };
            };
            auto r = co_await command::detail::suspend_until<std::optional<T>>(std::move(start));
            co_return command::detail::unwrap(std::move(r));
        }

    private:
        std::shared_ptr<Shared> s_;
    };

    static std::pair<Sender, Receiver> make() {
        auto s = std::make_shared<Shared>();
        return {Sender(s), Receiver(s)};
    }
};

}  // namespace agent_host
