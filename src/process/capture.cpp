/*
 * Counts every byte but stores no more than the limit, and puts a wrapped ring back in order when
 * read.
 */
#include "process/capture.h"

#include <algorithm>

namespace process {

void Capture::append(std::string_view bytes) {
    total_ += bytes.size();
    // Also keeps the modulo below from dividing by zero.
    if (limit_ == 0) return;
    if (keep_ == Keep::Head) {
        if (buf_.size() < limit_) buf_.append(bytes.substr(0, limit_ - buf_.size()));
        return;
    }
    if (bytes.size() >= limit_) {
        buf_.assign(bytes.substr(bytes.size() - limit_));
        start_ = 0;
        return;
    }
    if (buf_.size() < limit_) {
        std::size_t room = limit_ - buf_.size();
        buf_.append(bytes.substr(0, room));
        bytes.remove_prefix(std::min(room, bytes.size()));
    }
    // The ring is full: overwrite the oldest bytes.
    for (char c : bytes) {
        // With limit 4, "abc" then "de" leaves "ebcd" and start_ 1, which text() reads as "bcde".
        buf_[start_] = c;
        start_ = (start_ + 1) % limit_;
    }
}

std::string Capture::text() const {
    if (keep_ == Keep::Head || start_ == 0) return buf_;
    return buf_.substr(start_) + buf_.substr(0, start_);
}

}  // namespace process
