// Events on their way to the page, gathered between frames: one flush is one script
// call that delivers them all, in the order they were added.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace framework {

class EventBatch {
public:
    // Adds an event with its payload (JSON text); true when the batch was empty before,
    // so the caller schedules a flush.
    bool add(std::string_view event, std::string_view payload_json);
    bool empty() const { return count_ == 0; }
    std::size_t size() const { return count_; }
    // The events as one JSON array of [name, payload] pairs, oldest first; the batch is
    // empty afterwards. An empty batch gives "[]".
    std::string take_json();

private:
    std::string json_;
    std::size_t count_ = 0;
};

}  // namespace framework
