#include "framework/event_batch.h"

#include <utility>

#include "util/json_encode.h"

namespace framework {

bool EventBatch::add(std::string_view event, std::string_view payload_json) {
    const bool first = ends_.empty();
    json_ += ",[";
    util::jenc::append_string(json_, event);
    json_ += ',';
    // The payload is JSON text from the encoder already: it goes in as it is.
    json_ += payload_json;
    json_ += ']';
    ends_.push_back(json_.size());
    return first;
}

std::string EventBatch::take_json(std::size_t max_bytes) {
    if (ends_.empty()) return "[]";
    // The events taken: at least the oldest, then every next one that still fits.
    std::size_t end = ends_.front();
    ends_.pop_front();
    while (!ends_.empty() && ends_.front() - begin_ <= max_bytes) {
        end = ends_.front();
        ends_.pop_front();
    }
    if (ends_.empty() && begin_ == 0) {
        // All of it, as it was gathered: the leading comma becomes the array's bracket.
        json_[0] = '[';
        json_ += ']';
        return std::exchange(json_, std::string());
    }
    std::string out;
    out.reserve(end - begin_ + 1);
    out += '[';
    out.append(json_, begin_ + 1, end - begin_ - 1);
    out += ']';
    begin_ = end;
    if (ends_.empty()) {
        json_ = std::string();  // gives the burst's room back
        begin_ = 0;
    } else if (begin_ > json_.size() / 2) {
        // What is left moves to the front once it is the smaller part, so the text
        // moved over a long burst stays in proportion to the burst.
        json_.erase(0, begin_);
        for (auto& e : ends_) e -= begin_;
        begin_ = 0;
    }
    return out;
}

}  // namespace framework
