// Bounded collection of a stream's bytes: either the first N bytes or the last N,
// while counting everything that went past, so a chatty program cannot grow memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace process {

class Capture {
public:
    enum class Keep { Head, Tail };
    explicit Capture(std::size_t limit, Keep keep = Keep::Head) : limit_(limit), keep_(keep) {}

    void append(std::string_view bytes);
    // The kept bytes, oldest first.
    std::string text() const;
    std::uint64_t total() const { return total_; }
    bool truncated() const { return total_ > limit_; }

private:
    std::size_t limit_;
    Keep keep_;
    std::uint64_t total_ = 0;
    std::string buf_;        // Head: the bytes; Tail: a ring once full
    std::size_t start_ = 0;  // Tail ring: index of the oldest byte
};

}  // namespace process
