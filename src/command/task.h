// Waiting inside a command body without holding a thread. A task body that waits is a
// coroutine returning command::Task<R>; it co_awaits:
//   runtime::blocking(fn) a short blocking step (file I/O, a libgit2 call) on the bounded pool
//                         (runtime/blocking.h, included here);
//   completion<T>(start)  a callback that some other thread or the main loop fires later;
//   on_main(services, fn) a step that must run on the window's thread.
// Include this only in the .cpp files that define bodies: it brings in Asio.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include "command/services.h"
#include "runtime/asio_runtime.h"
#include "runtime/blocking.h"

namespace command {

template <class T>
using Task = asio::awaitable<T>;

namespace detail {

// What a step produced: a value (or nothing for void) or the exception it threw.
template <class R>
struct StepResult {
    std::exception_ptr error;
    std::optional<R> value;
};
template <>
struct StepResult<void> {
    std::exception_ptr error;
};

template <class R, class F>
StepResult<R> run_step(F& fn) {
    StepResult<R> out;
    try {
        if constexpr (std::is_void_v<R>)
            fn();
        else
            out.value.emplace(fn());
    } catch (...) {
        out.error = std::current_exception();
    }
    return out;
}

// Suspends the coroutine until `start(resume)` calls `resume(result)` once, from any thread.
template <class R, class Start>
struct SuspendInit {
    Start start;
    template <class Handler>
    void operator()(Handler handler) {
        auto ex = asio::get_associated_executor(handler, runtime::io_context().get_executor());
        struct Slot {
            std::mutex mu;
            std::optional<Handler> handler;
        };
        auto slot = std::make_shared<Slot>();
        slot->handler.emplace(std::move(handler));
        start([slot, ex](StepResult<R> result) {
            std::optional<Handler> h;
            {
                std::lock_guard lock(slot->mu);
                if (!slot->handler) return;  // resumed already
                h.emplace(std::move(*slot->handler));
                slot->handler.reset();
            }
            asio::post(ex, [h = std::move(*h), result = std::move(result)]() mutable { h(std::move(result)); });
        });
    }
};

// Not a coroutine itself: the awaitable comes straight from asio.
template <class R, class Start>
auto suspend_until(Start start) {
    return asio::async_initiate<decltype(asio::use_awaitable), void(StepResult<R>)>(
        SuspendInit<R, Start>{std::move(start)}, asio::use_awaitable);
}

template <class R>
R unwrap(StepResult<R>&& r) {
    if (r.error) std::rethrow_exception(r.error);
    if constexpr (!std::is_void_v<R>) return std::move(*r.value);
}

// The starters below are named before each co_await: g++ 12 destroys a lambda or an
// aggregate temporary that appears inside a co_await expression twice. Callers must do
// the same: `auto step = [..] {..}; co_await command::on_main(services, std::move(step));`.

template <class R, class F>
struct OnMain {
    Services* services;
    F fn;
    template <class Resume>
    void operator()(Resume resume) {
        services->post_main([fn = std::move(fn), resume = std::move(resume)]() mutable { resume(run_step<R>(fn)); });
    }
};

template <class T, class Start>
struct OnCallback {
    Start start;
    template <class Resume>
    void operator()(Resume resume) {
        auto shared = std::make_shared<Resume>(std::move(resume));
        start(std::function<void(T)>([shared](T value) {
            StepResult<T> out;
            out.value.emplace(std::move(value));
            (*shared)(std::move(out));
        }));
    }
};

}  // namespace detail

// Runs `fn` on the window's thread and resumes with its result.
template <class F>
Task<std::invoke_result_t<F&>> on_main(Services& services, F fn) {
    using R = std::invoke_result_t<F&>;
    detail::OnMain<R, F> starter{&services, std::move(fn)};
    auto step = detail::suspend_until<R>(std::move(starter));
    auto r = co_await std::move(step);
    co_return detail::unwrap<R>(std::move(r));
}

// Calls `start(done)` and resumes once `done(value)` has been called (from any thread;
// later calls are ignored). `done` is copyable, so it can travel through C callbacks.
template <class T, class Start>
Task<T> completion(Start start) {
    detail::OnCallback<T, Start> starter{std::move(start)};
    auto step = detail::suspend_until<T>(std::move(starter));
    auto r = co_await std::move(step);
    co_return detail::unwrap<T>(std::move(r));
}

// The folder chooser, awaited: the folder, or nothing when the user cancels.
namespace detail {
struct ChooseFolder {
    Services* services;
    std::string title;
    void operator()(std::function<void(std::optional<std::filesystem::path>)> done) {
        services->choose_folder(std::move(title), std::move(done));
    }
};
}  // namespace detail

inline Task<std::optional<std::filesystem::path>> choose_folder(Services& services, std::string title) {
    detail::ChooseFolder starter{&services, std::move(title)};
    auto step = completion<std::optional<std::filesystem::path>>(std::move(starter));
    co_return co_await std::move(step);
}

// Opens an address in the default browser, awaited: nothing, or the launch's error.
namespace detail {
struct OpenUrl {
    Services* services;
    std::string url;
    void operator()(std::function<void(std::optional<std::string>)> done) { services->open_url(url, std::move(done)); }
};
}  // namespace detail

inline Task<std::optional<std::string>> open_url(Services& services, std::string url) {
    detail::OpenUrl starter{&services, std::move(url)};
    auto step = completion<std::optional<std::string>>(std::move(starter));
    co_return co_await std::move(step);
}

}  // namespace command
