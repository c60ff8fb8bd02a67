#include "jsonrpc/duplex.h"

#include <gtest/gtest.h>

#include <string>

#include <asio/this_coro.hpp>

#include "async_test.h"
#include "support/heap_in_use.h"

using testsupport::await_sync;

// Writes queued while the reader was away reach it together, whole and in order,
// and the end of the stream still follows the last of them.
TEST(MemoryPair, OneReadGathersQueuedWritesInOrder) {
    auto got = await_sync([]() -> asio::awaitable<std::pair<std::string, int>> {
        auto ex = co_await asio::this_coro::executor;
        auto [a, b] = jsonrpc::memory_pair(ex);
        std::string sent;
        for (int i = 0; i < 5000; ++i) {
            std::string line = "{\"n\":" + std::to_string(i) + "}\n";
            sent += line;
            co_await a->write(line);
        }
        a->close();
        std::string read;
        int reads = 0;
        std::string buf(1 << 20, '\0');
        for (;;) {
            std::size_t n = co_await b->read_some(buf.data(), buf.size());
            if (n == 0) break;
            ++reads;
            read.append(buf.data(), n);
        }
        co_return std::pair{read == sent ? std::string("same") : read.substr(0, 80), reads};
    });
    EXPECT_EQ(got.first, "same");
    EXPECT_EQ(got.second, 1);
}

// Once a large message has been read to its end, the pair holds nothing of it.
TEST(MemoryPair, ADrainedMessageIsNotHeld) {
    auto held = await_sync([]() -> asio::awaitable<std::size_t> {
        auto ex = co_await asio::this_coro::executor;
        auto [a, b] = jsonrpc::memory_pair(ex);
        std::string buf(64 << 10, '\0');
        const std::size_t size = std::size_t{16} << 20;
        const std::size_t before = test::heap_in_use();
        {
            const std::string message(size, 'x');
            co_await a->write(message);
        }
        std::size_t read = 0;
        while (read < size) read += co_await b->read_some(buf.data(), buf.size());
        const std::size_t after = test::heap_in_use();
        co_return after > before ? after - before : 0;
    });
    EXPECT_LT(held, std::size_t{1} << 20);
}
