// Access to the runtime's asio objects for coroutine code (heavy: include only in .cpp files).
#pragma once

#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>

#include "runtime/runtime.h"

namespace runtime {

asio::io_context& io_context();
asio::thread_pool& blocking_pool();

}  // namespace runtime
