// Test helper: runs a coroutine on the runtime's io_context and waits for its answer.
#pragma once

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include "runtime/asio_runtime.h"

namespace testsupport {

template <class T>
T run_async(asio::awaitable<T> a) {
    return asio::co_spawn(runtime::io_context(), std::move(a), asio::use_future).get();
}

}  // namespace testsupport
