// Drives one coroutine to its end on the calling thread, with an io_context of its own,
// for code that has to wait where it stands: a step inside a library call, or a
// caller outside the runtime (tests and benches). Blocking steps the coroutine hands to
// the runtime's pool still run there. Heavy: include only in .cpp files.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

namespace runtime {

template <class T>
T run_here(asio::awaitable<T> work) {
    asio::io_context io;
    auto done = asio::co_spawn(io, std::move(work), asio::use_future);
    io.run();
    return done.get();
}

}  // namespace runtime
