#include "framework/event_batch.h"

#include <utility>

#include "util/json_encode.h"

namespace framework {

bool EventBatch::add(std::string_view event, std::string_view payload_json) {
    const bool first = count_++ == 0;
    json_ += first ? "[[" : ",[";
    util::jenc::append_string(json_, event);
    json_ += ',';
    // The payload is JSON text from the encoder already: it goes in as it is.
    json_ += payload_json;
    json_ += ']';
    return first;
}

std::string EventBatch::take_json() {
    if (count_ == 0) return "[]";
    json_ += ']';
    count_ = 0;
    return std::exchange(json_, std::string());
}

}  // namespace framework
