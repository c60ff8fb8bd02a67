// A small HTTP listener on 127.0.0.1 that receives a browser's redirect after a
// sign-in. A GET of its callback path gets the reply page and reaches the handler,
// which says whether to go on listening; any other request gets a plain 404 and
// changes nothing. Requests are bounded (head size and time to send it) and each
// connection is served on its own, so a stalled or malformed request never holds up
// the next one. At most a few dozen connections are held at once (the oldest goes),
// and accepting pauses while the process is out of descriptors (http/accept_guard.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "util/expected.h"

namespace http {

struct ListenerOptions {
    // Ports tried in order; empty: one the system picks.
    std::vector<std::uint16_t> ports;
    std::string reply_page;
    // The callback's path, compared with the request target's path exactly.
    std::string path = "/";
    std::size_t max_head = 16 * 1024;
    std::chrono::milliseconds head_timeout{10'000};
    // Also listen on ::1, on the same port, for a redirect address that names
    // "localhost" (which may resolve to either). A port that either address cannot
    // take counts as taken; without IPv6 on the loopback device, 127.0.0.1 alone.
    bool every_loopback_address = false;
};

class LoopbackListener {
public:
    // Receives "http://<Host><path>?<query>" (the browser's Host header, else
    // 127.0.0.1:<port>); answers true to keep listening, false to stop.
    using Handler = std::function<bool(const std::string& url)>;

    // Starts listening; fails with the system's error text for the last port tried,
    // e.g. "Address already in use (os error 98)".
    static util::Expected<std::shared_ptr<LoopbackListener>, std::string> start(ListenerOptions options,
                                                                               Handler handler);

    std::uint16_t port() const;
    // Stops accepting; a request being read is dropped without reaching the handler.
    void stop();
    bool running() const;

    struct Impl;
    explicit LoopbackListener(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
    ~LoopbackListener();

private:
    std::shared_ptr<Impl> impl_;
};

// The whole reply to a request that is not a listener's callback.
std::string_view not_found_reply();

}  // namespace http
