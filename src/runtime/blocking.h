// Runs a blocking body on the runtime's pool for blocking work and resumes the
// awaiting coroutine on its own executor afterwards, also when the body throws: the
// exception is rethrown there, so it fails that step of the caller and no more.
// Name the body before the co_await (g++ 12 destroys a lambda temporary inside one twice):
// `auto step = [..] {..}; co_await runtime::blocking(std::move(step));`.
#pragma once

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

#include <asio/bind_executor.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "runtime/asio_runtime.h"

namespace runtime {

template <class F>
asio::awaitable<std::invoke_result_t<F&>> blocking(F fn) {
    auto home = co_await asio::this_coro::executor;
    // Keeps the home executor's loop alive while the body runs elsewhere.
    auto guard = asio::make_work_guard(home);
    co_await asio::post(asio::bind_executor(runtime::blocking_pool().get_executor(), asio::use_awaitable));
    std::exception_ptr failure;
    if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
        try {
            fn();
        } catch (...) {
            failure = std::current_exception();
        }
        co_await asio::post(asio::bind_executor(home, asio::use_awaitable));
        if (failure) std::rethrow_exception(failure);
    } else {
        std::optional<std::invoke_result_t<F&>> result;
        try {
            result.emplace(fn());
        } catch (...) {
            failure = std::current_exception();
        }
        co_await asio::post(asio::bind_executor(home, asio::use_awaitable));
        if (failure) std::rethrow_exception(failure);
        co_return std::move(*result);
    }
}

}  // namespace runtime
