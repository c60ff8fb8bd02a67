// Events on their way to the page, gathered between frames: one flush is one script
// call that delivers them, oldest first, all of them or as many whole events as fit a
// bound, so that a burst of large events reaches the page over several frames.
#pragma once

#include <cstddef>
#include <deque>
#include <limits>
#include <string>
#include <string_view>

namespace framework {

class EventBatch {
public:
    // Adds an event with its payload (JSON text); true when the batch was empty before,
    // so the caller schedules a flush.
    bool add(std::string_view event, std::string_view payload_json);
    bool empty() const { return ends_.empty(); }
    std::size_t size() const { return ends_.size(); }
    // The oldest events as one JSON array of [name, payload] pairs: every event, or the
    // longest run whose text stays within `max_bytes` (always at least one event). What
    // is taken leaves the batch. An empty batch gives "[]".
    std::string take_json(std::size_t max_bytes = std::numeric_limits<std::size_t>::max());

private:
    // Each event as ",[name,payload]" one after the other from begin_, and where each ends.
    std::string json_;
    std::size_t begin_ = 0;
    std::deque<std::size_t> ends_;
};

}  // namespace framework
