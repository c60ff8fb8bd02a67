/*
 * Tracks accepted sockets through weak pointers, dropping dead or closed ones before it counts,
 * and works out growing pauses after failed accepts.
 */
#include "http/accept_guard.h"

#include <algorithm>
#include <cerrno>

namespace http {

void HeldConnections::hold(const std::shared_ptr<asio::ip::tcp::socket>& socket) {
    std::erase_if(held_, [](const std::weak_ptr<asio::ip::tcp::socket>& w) {
        auto s = w.lock();
        return !s || !s->is_open();
    });
    held_.push_back(socket);
    while (held_.size() > limit_) {
        if (auto oldest = held_.front().lock()) {
            asio::error_code ec;
            oldest->close(ec);
        }
        held_.pop_front();
    }
}

bool AcceptBackoff::is_exhaustion(const std::error_code& ec) {
    if (ec.category() != asio::error::get_system_category() && ec.category() != std::generic_category()) return false;
    const int v = ec.value();
    return v == EMFILE || v == ENFILE || v == ENOBUFS || v == ENOMEM;
}

std::chrono::milliseconds AcceptBackoff::next_pause() {
    ++failures_;
    // Failure 1 gives 50 ms, failure 6 gives 1600, and failure 7 gives 3200, cut to 2000. Capping
    // the doublings keeps the shift small however long the shortage lasts.
    const int doublings = std::min(failures_ - 1, 6);
    return std::min(std::chrono::milliseconds(50 << doublings), std::chrono::milliseconds(2000));
}

}  // namespace http
