// A task group owns the coroutines its owner starts: spawn() runs one bound to a
// cancellation signal the group holds, cancel() asks every running task to stop
// (terminal cancellation, delivered on the task's own executor, so any thread may
// call it for tasks on a strand or a single-threaded executor), and wait() resumes
// once no task is left. A task leaves the group when it ends. Heavy: brings in Asio.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/bind_cancellation_slot.hpp>
#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/error.hpp>
#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

namespace runtime {

class TaskGroup {
public:
    TaskGroup() : state_(std::make_shared<State>()) {}
    TaskGroup(const TaskGroup&) = delete;
    TaskGroup& operator=(const TaskGroup&) = delete;
    // Tasks still running keep what they need; dropping the group asks them to stop.
    ~TaskGroup() { cancel(); }

    // Runs `task` on `where` (an executor, or a context's executor) as a member of the
    // group. What the task throws or returns is dropped: a task reports through its own state.
    template <class Where, class Awaitable>
    void spawn(Where&& where, Awaitable task) {
        auto ex = [&] {
            if constexpr (requires { where.get_executor(); })
                return where.get_executor();
            else
                return where;
        }();
        auto entry = std::make_shared<Entry>(asio::any_io_executor(ex));
        {
            std::lock_guard lock(state_->mu);
            state_->tasks.push_back(entry);
            entry->at = std::prev(state_->tasks.end());
        }
        asio::co_spawn(ex, std::move(task), asio::bind_cancellation_slot(entry->signal.slot(), Done{state_, entry}));
    }

    // Emits terminal cancellation to every task running now. A task started later is
    // not affected.
    void cancel() {
        std::vector<std::shared_ptr<Entry>> running;
        {
            std::lock_guard lock(state_->mu);
            running.assign(state_->tasks.begin(), state_->tasks.end());
        }
        // The emit runs where the task runs, and after a check that it has not ended:
        // its slot must not be touched from another thread or once it is done.
        for (auto& e : running)
            asio::post(e->ex, [e] {
                if (!e->ended) e->signal.emit(asio::cancellation_type::terminal);
            });
    }

    // Resumes once the group is empty (at once when it is empty already). Cancelling
    // the wait (e.g. a bound raced against it) ends it with operation_aborted.
    asio::awaitable<void> wait() {
        Initiate start{state_};
        auto emptied = asio::async_initiate<decltype(asio::use_awaitable), void(std::error_code)>(std::move(start),
                                                                                                 asio::use_awaitable);
        co_await std::move(emptied);
    }

    // For a thread outside the runtime (the application's end): blocks until the group
    // is empty or `limit` has passed; true when it emptied.
    bool wait_blocking(std::chrono::milliseconds limit) {
        std::unique_lock lock(state_->mu);
        return state_->emptied.wait_for(lock, limit, [&] { return state_->tasks.empty(); });
    }

    std::size_t size() const {
        std::lock_guard lock(state_->mu);
        return state_->tasks.size();
    }

private:
    struct Entry {
        explicit Entry(asio::any_io_executor e) : ex(std::move(e)) {}
        asio::any_io_executor ex;
        asio::cancellation_signal signal;
        bool ended = false;  // touched only on `ex`
        std::list<std::shared_ptr<Entry>>::iterator at;
    };
    struct State {
        mutable std::mutex mu;
        std::condition_variable emptied;
        std::list<std::shared_ptr<Entry>> tasks;
        std::vector<std::function<void()>> waiters;
    };

    struct Done {
        std::shared_ptr<State> state;
        std::shared_ptr<Entry> entry;
        template <class... Result>
        void operator()(std::exception_ptr, Result&&...) {
            entry->ended = true;
            std::vector<std::function<void()>> wake;
            {
                std::lock_guard lock(state->mu);
                state->tasks.erase(entry->at);
                if (state->tasks.empty()) {
                    wake.swap(state->waiters);
                    state->emptied.notify_all();
                }
            }
            for (auto& w : wake) w();
        }
    };

    // One wait: completed once, by the group emptying or by its cancellation, whichever
    // comes first.
    template <class Handler>
    struct Waiter {
        explicit Waiter(Handler h) : handler(std::move(h)) {}
        std::mutex mu;
        std::optional<Handler> handler;
        void fire(std::error_code ec) {
            std::optional<Handler> h;
            {
                std::lock_guard lock(mu);
                if (!handler) return;
                h.emplace(std::move(*handler));
                handler.reset();
            }
            auto ex = asio::get_associated_executor(*h);
            asio::post(ex, [h = std::move(*h), ec]() mutable { std::move(h)(ec); });
        }
    };

    struct Initiate {
        std::shared_ptr<State> state;
        template <class Handler>
        void operator()(Handler handler) {
            auto slot = asio::get_associated_cancellation_slot(handler);
            auto waiter = std::make_shared<Waiter<Handler>>(std::move(handler));
            {
                std::lock_guard lock(state->mu);
                if (!state->tasks.empty()) {
                    state->waiters.emplace_back([waiter] { waiter->fire({}); });
                    if (slot.is_connected())
                        slot.assign([waiter](asio::cancellation_type) { waiter->fire(asio::error::operation_aborted); });
                    return;
                }
            }
            waiter->fire({});
        }
    };

    std::shared_ptr<State> state_;
};

}  // namespace runtime
