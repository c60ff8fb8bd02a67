// Byte transports a connection runs over: a pair of Asio stream descriptors (pipes
// to a child, or this process's own standard input and output) and the in-memory
// pair, whose two ends carry framed text through the same codec. The in-memory
// pair is unbounded both ways: a write never waits for the reader, and a read takes
// what was written since the last one in a single piece (as much as the reader's
// buffer holds).
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>
#include <utility>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/posix/stream_descriptor.hpp>

namespace jsonrpc {

class Duplex {
public:
    virtual ~Duplex() = default;
    // Reads at most `size` bytes; 0 means the peer closed its side. Throws
    // std::system_error when the transport fails (or the read is cancelled).
    virtual asio::awaitable<std::size_t> read_some(char* data, std::size_t size) = 0;
    // Writes all of `bytes`; throws std::system_error when the peer is gone.
    virtual asio::awaitable<void> write(std::string_view bytes) = 0;
    // The same for bytes the caller gives up, which a transport may keep instead of
    // copying.
    virtual asio::awaitable<void> write_owned(std::string bytes) { co_await write(bytes); }
    // Closes both directions; the peer reads the end of the stream.
    virtual void close() = 0;
};

// Reads from one descriptor and writes to another (they may be the same pipe ends
// of a child, or duplicates of standard input and output).
class StreamDuplex final : public Duplex {
public:
    using Stream = asio::posix::stream_descriptor;
    StreamDuplex(Stream in, Stream out) : in_(std::move(in)), out_(std::move(out)) {}
    asio::awaitable<std::size_t> read_some(char* data, std::size_t size) override;
    asio::awaitable<void> write(std::string_view bytes) override;
    void close() override;

private:
    Stream in_, out_;
};

// Two connected in-memory ends.
std::pair<std::unique_ptr<Duplex>, std::unique_ptr<Duplex>> memory_pair(const asio::any_io_executor& ex);

}  // namespace jsonrpc
