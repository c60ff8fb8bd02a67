// Newline-delimited framing: bytes in, whole lines out. A line longer than the
// limit is dropped up to its newline and reported once with what could be told of
// it (whose answer it was), so one bad message can neither exhaust memory nor end
// the connection, and whoever waited on it can be told.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "jsonrpc/dropped_line.h"

namespace jsonrpc {

inline constexpr std::size_t kDefaultMaxLine = std::size_t{64} << 20;

class LineFramer {
public:
    explicit LineFramer(std::size_t max_line = kDefaultMaxLine) : max_line_(max_line) {}

    // Calls `on_line` for every complete line (without its "\n" or a "\r" before it;
    // blank lines are skipped) and `on_too_long` once for each line over the limit.
    void feed(std::string_view bytes, const std::function<void(std::string_view)>& on_line,
              const std::function<void(const DroppedLine&)>& on_too_long);
    // Bytes of an unfinished line are waiting (the peer stopped mid-line).
    bool has_partial() const { return !partial_.empty() || dropping_; }

private:
    // The most room an unfinished line's buffer keeps once its line is out.
    static constexpr std::size_t kKeptRoom = std::size_t{64} << 10;

    std::size_t max_line_;
    std::string partial_;
    bool dropping_ = false;
    DroppedLineScan scan_;
};

}  // namespace jsonrpc
