#include "jsonrpc/duplex.h"

#include <atomic>
#include <limits>
#include <string>

#include <asio/error.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/read.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

namespace jsonrpc {

asio::awaitable<std::size_t> StreamDuplex::read_some(char* data, std::size_t size) {
    std::error_code ec;
    std::size_t n = co_await in_.async_read_some(asio::buffer(data, size),
                                                 asio::redirect_error(asio::use_awaitable, ec));
    if (ec == asio::error::eof) co_return 0;
    if (ec) throw std::system_error(ec);
    co_return n;
}

asio::awaitable<void> StreamDuplex::write(std::string_view bytes) {
    co_await asio::async_write(out_, asio::buffer(bytes.data(), bytes.size()), asio::use_awaitable);
}

void StreamDuplex::close() {
    std::error_code ignored;
    in_.close(ignored);
    out_.close(ignored);
}

namespace {

// One direction: chunks of bytes, then an end marker (eof) once the writer closes.
struct MemoryQueue {
    using Channel = asio::experimental::concurrent_channel<void(std::error_code, std::string)>;
    explicit MemoryQueue(const asio::any_io_executor& ex) : ch(ex, std::numeric_limits<std::size_t>::max()) {}
    Channel ch;
    std::atomic<bool> reader_gone{false};
    std::atomic<bool> ended{false};

    void end() {
        if (!ended.exchange(true)) ch.try_send(asio::error::eof, std::string());
    }
};

class MemoryEnd final : public Duplex {
public:
    MemoryEnd(std::shared_ptr<MemoryQueue> in, std::shared_ptr<MemoryQueue> out)
        : in_(std::move(in)), out_(std::move(out)) {}
    ~MemoryEnd() override { close(); }

    asio::awaitable<std::size_t> read_some(char* data, std::size_t size) override {
        while (offset_ >= chunk_.size()) {
            if (take_queued()) continue;
            if (eof_) co_return 0;
            auto [ec, chunk] = co_await in_->ch.async_receive(asio::experimental::as_tuple(asio::use_awaitable));
            if (ec == asio::error::eof || ec == asio::experimental::channel_errc::channel_closed) {
                eof_ = true;
                co_return 0;
            }
            if (ec) throw std::system_error(ec);
            chunk_ = std::move(chunk);
            offset_ = 0;
        }
        // What else the writer has queued comes along in this read, copied straight
        // into the reader's buffer: one wake-up of the reader per burst of messages
        // rather than one per message, and no joined copy of the burst.
        std::size_t n = 0;
        for (;;) {
            const std::size_t k = std::min(size - n, chunk_.size() - offset_);
            std::copy_n(chunk_.data() + offset_, k, data + n);
            n += k;
            offset_ += k;
            if (n == size || !take_queued()) break;
        }
        // A drained piece is let go at once: one large message must not stay held
        // until the next one arrives, which may be never.
        if (offset_ == chunk_.size()) {
            std::string().swap(chunk_);
            offset_ = 0;
        }
        co_return n;
    }

    asio::awaitable<void> write(std::string_view bytes) override { co_await write_owned(std::string(bytes)); }

    asio::awaitable<void> write_owned(std::string bytes) override {
        if (out_->ended || out_->reader_gone) throw std::system_error(asio::error::broken_pipe);
        out_->ch.try_send(std::error_code(), std::move(bytes));
        co_return;
    }

    void close() override {
        out_->end();
        in_->reader_gone = true;
    }

private:
    // Once the held piece is drained, takes the next queued one without waiting;
    // false when none is queued (or the end was reached).
    bool take_queued() {
        if (eof_ || offset_ < chunk_.size()) return false;
        bool got = false;
        in_->ch.try_receive([&](std::error_code ec, std::string more) {
            if (ec) {
                eof_ = true;
                return;
            }
            chunk_ = std::move(more);
            offset_ = 0;
            got = true;
        });
        return got;
    }

    std::shared_ptr<MemoryQueue> in_, out_;
    std::string chunk_;
    std::size_t offset_ = 0;
    bool eof_ = false;
};

}  // namespace

std::pair<std::unique_ptr<Duplex>, std::unique_ptr<Duplex>> memory_pair(const asio::any_io_executor& ex) {
    auto a_to_b = std::make_shared<MemoryQueue>(ex);
    auto b_to_a = std::make_shared<MemoryQueue>(ex);
    return {std::make_unique<MemoryEnd>(b_to_a, a_to_b), std::make_unique<MemoryEnd>(a_to_b, b_to_a)};
}

}  // namespace jsonrpc
