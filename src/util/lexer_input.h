// The bytes of a text as nlohmann's lexer takes them, one at a time, for readers that
// must know how far it has read. One span may be shown to it in another form: its
// first byte as '0' and the rest as blanks, so that a number the lexer would refuse
// reads as a plain 0 of the same length.
#pragma once

#include <cstddef>
#include <iterator>

namespace util {

struct ReadState {
    const char* base = nullptr;
    std::size_t fetched = 0;  // bytes handed to the lexer so far
    bool at_eof = false;      // the lexer's last read found the end of the input
    // The span shown as a plain 0, by offset: none while both are equal.
    std::size_t masked_from = 0;
    std::size_t masked_to = 0;
};

class TrackingIterator {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = char;

    TrackingIterator(const char* p, ReadState* st) : p_(p), st_(st) {}
    char operator*() const {
        const std::size_t at = static_cast<std::size_t>(p_ - st_->base);
        if (at - st_->masked_from < st_->masked_to - st_->masked_from) return at == st_->masked_from ? '0' : ' ';
        return *p_;
    }
    TrackingIterator& operator++() {
        ++p_;
        st_->fetched = static_cast<std::size_t>(p_ - st_->base);
        st_->at_eof = false;
        return *this;
    }
    TrackingIterator operator++(int) {
        auto copy = *this;
        ++*this;
        return copy;
    }
    friend bool operator==(const TrackingIterator& a, const TrackingIterator& b) {
        const bool same = a.p_ == b.p_;
        if (same) a.st_->at_eof = true;
        return same;
    }
    friend bool operator!=(const TrackingIterator& a, const TrackingIterator& b) { return !(a == b); }

private:
    const char* p_;
    ReadState* st_;
};

}  // namespace util
