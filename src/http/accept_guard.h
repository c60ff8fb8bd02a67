// What keeps a loopback listener within a small share of the process's descriptors,
// whoever connects to it (any local user can see its port): it holds at most a few
// dozen connections at once, closing the oldest to make room, and after the system
// ran out of descriptors or memory it pauses before the next accept instead of
// trying again at once. Both are used on the listener's strand only.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <system_error>

#include <asio/ip/tcp.hpp>

namespace http {

inline constexpr std::size_t kMaxHeldConnections = 32;

class HeldConnections {
public:
    explicit HeldConnections(std::size_t limit = kMaxHeldConnections) : limit_(limit) {}
    // Holds `socket` for as long as it lives; when more than the limit are open, the
    // oldest open one is closed (its pending reads end with operation_aborted).
    void hold(const std::shared_ptr<asio::ip::tcp::socket>& socket);

private:
    std::size_t limit_;
    std::deque<std::weak_ptr<asio::ip::tcp::socket>> held_;
};

class AcceptBackoff {
public:
    // EMFILE, ENFILE, ENOBUFS, ENOMEM: the connection waits in the system's queue, and
    // trying again before something is freed only spins.
    static bool is_exhaustion(const std::error_code& ec);
    // The pause after one more such failure: 50 ms, doubling up to 2 s.
    std::chrono::milliseconds next_pause();
    // The failure just counted is the first since the last accept that worked: the one
    // to log, so a long shortage writes one record, not one per try.
    bool first_failure() const { return failures_ == 1; }
    void succeeded() { failures_ = 0; }

private:
    int failures_ = 0;
};

}  // namespace http
