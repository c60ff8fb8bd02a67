#include "jsonrpc/duplex.h"

#include <gtest/gtest.h>

#include <string>

#include <asio/this_coro.hpp>

#include "async_test.h"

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
