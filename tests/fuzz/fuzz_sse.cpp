// The event-stream parser: the events do not depend on how the stream is cut, no
// line or event grows past the limit, and a stream over it stops the parser.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "http/sse.h"

namespace {

struct Seen {
    std::vector<http::SseEvent> events;
    bool over = false;
};

Seen parse(std::string_view text, std::size_t piece, std::size_t limit) {
    http::SseParser p(limit);
    Seen seen;
    for (std::size_t i = 0; i < text.size(); i += piece) {
        for (auto& e : p.feed(text.substr(i, piece))) {
            if (e.data.size() > limit) __builtin_trap();
            seen.events.push_back(std::move(e));
        }
        if (p.pending_size() > limit) __builtin_trap();
    }
    seen.over = p.over_limit();
    return seen;
}

bool same(const Seen& a, const Seen& b) {
    if (a.over != b.over || a.events.size() != b.events.size()) return false;
    for (std::size_t i = 0; i < a.events.size(); ++i) {
        const auto &x = a.events[i], &y = b.events[i];
        if (x.type != y.type || x.data != y.data || x.last_event_id != y.last_event_id || x.retry != y.retry) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    // The first byte picks the size of the pieces, the second the limit.
    const std::size_t piece = 1 + data[0] % 17;
    const std::size_t limit = data[1] < 128 ? 8 + data[1] : static_cast<std::size_t>(-1);
    std::string_view text(reinterpret_cast<const char*>(data) + 2, size - 2);
    Seen whole = parse(text, text.size() + 1, limit);
    Seen cut = parse(text, piece, limit);
    // Stopped by the limit, a stream cut finer may have completed fewer events first.
    if (!whole.over && !same(whole, cut)) __builtin_trap();
    if (whole.over != cut.over) __builtin_trap();
    return 0;
}
