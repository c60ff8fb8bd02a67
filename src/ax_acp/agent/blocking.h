// Runs a blocking body on the runtime's pool for blocking work and resumes the
// awaiting coroutine on its own executor afterwards.
#pragma once

#include <type_traits>
#include <utility>

#include <asio/bind_executor.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "runtime/asio_runtime.h"

namespace ax_acp {

template <class F>
asio::awaitable<std::invoke_result_t<F>> run_blocking(F fn) {
    auto home = co_await asio::this_coro::executor;
    // Keeps the home executor's loop alive while the body runs elsewhere.
    auto guard = asio::make_work_guard(home);
    co_await asio::post(asio::bind_executor(runtime::blocking_pool().get_executor(), asio::use_awaitable));
    if constexpr (std::is_void_v<std::invoke_result_t<F>>) {
        fn();
        co_await asio::post(asio::bind_executor(home, asio::use_awaitable));
    } else {
        auto result = fn();
        co_await asio::post(asio::bind_executor(home, asio::use_awaitable));
        co_return result;
    }
}

}  // namespace ax_acp
