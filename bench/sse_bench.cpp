// The event-stream parser against a plain memchr scan of the same bytes (run by
// hand, never by CI): 64 MiB fed in 16 KiB pieces, (a) as one line that never ends
// (a server that sends no newline) and (b) as 1 KiB events. Prints medians and the
// ratios to the scan, and to the scan that also keeps the unfinished line (for one
// long line the memory it takes is most of the cost); each piece is looked at once,
// so the ratios stay flat however long the line is.
// Build: ninja -C build vorel_sse_bench; run: build/tests/http/vorel_sse_bench
#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "http/sse.h"

using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kTotal = std::size_t{64} << 20;
constexpr std::size_t kPiece = 16 << 10;
constexpr int kRuns = 7;

double median_ms(const std::function<std::size_t()>& run) {
    std::vector<double> ms;
    std::size_t sink = 0;
    for (int i = 0; i < kRuns; ++i) {
        auto t0 = Clock::now();
        sink += run();
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    std::sort(ms.begin(), ms.end());
    if (sink == 1) fmt::print(" ");
    return ms[ms.size() / 2];
}

// The floor: every piece searched for a line end once, as a reader that only frames lines would.
std::size_t scan(const std::string& text) {
    std::size_t ends = 0;
    for (std::size_t at = 0; at < text.size(); at += kPiece) {
        const char* p = text.data() + at;
        const char* end = p + std::min(kPiece, text.size() - at);
        while ((p = static_cast<const char*>(std::memchr(p, '\n', end - p)))) ++ends, ++p;
    }
    return ends;
}

// The same, keeping the bytes of the unfinished line as any parser must: the floor
// once a line is long (its memory is the cost, not the search).
std::size_t scan_and_keep(const std::string& text) {
    std::string partial;
    std::size_t ends = 0;
    for (std::size_t at = 0; at < text.size(); at += kPiece) {
        const char* p = text.data() + at;
        const char* end = p + std::min(kPiece, text.size() - at);
        const char* from = p;
        while ((p = static_cast<const char*>(std::memchr(p, '\n', end - p)))) {
            ++ends;
            partial.clear();
            from = ++p;
        }
        partial.append(from, end);
    }
    return ends + partial.size();
}

std::size_t parse(const std::string& text) {
    http::SseParser parser(kTotal * 2);
    std::size_t events = 0;
    for (std::size_t at = 0; at < text.size(); at += kPiece)
        events += parser.feed(std::string_view(text).substr(at, kPiece)).size();
    return events + parser.pending_size();
}

void compare(const char* name, const std::string& text) {
    double floor = median_ms([&] { return scan(text); });
    double kept = median_ms([&] { return scan_and_keep(text); });
    double ours = median_ms([&] { return parse(text); });
    fmt::print("{:<16} parser {:8.1f} ms   memchr scan {:8.1f} ms (ratio {:.2f})   scan keeping the line {:8.1f} ms (ratio {:.2f})\n",
               name, ours, floor, ours / floor, kept, ours / kept);
}

}  // namespace

int main() {
    std::string line = "data: " + std::string(kTotal - 6, 'x');
    compare("one 64 MiB line", line);
    std::string events;
    const std::string one = "data: " + std::string(1024 - 8, 'y') + "\n\n";
    while (events.size() + one.size() <= kTotal) events += one;
    compare("1 KiB events", events);
}
