// Runs a coroutine to its end on a private io_context for tests, with as many
// threads as asked (more than one exercises the strand discipline).
#pragma once

#include <future>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

namespace testsupport {

template <class Make>
auto await_sync(Make make, int threads = 1) {
    asio::io_context io;
    auto fut = asio::co_spawn(io, make(), asio::use_future);
    std::vector<std::thread> extra;
    for (int i = 1; i < threads; ++i) extra.emplace_back([&io] { io.run(); });
    io.run();
    for (auto& t : extra) t.join();
    return fut.get();
}

}  // namespace testsupport
