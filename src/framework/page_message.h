// One command message from the page, as text: {"cmd": <name>, "args": <any JSON>}.
// Reading it is bounded: its size (util/limits.h), how deep it nests and how many
// values it holds, so a message at the limit costs a known amount of memory. Each
// refusal is the sentence the page receives.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "util/expected.h"

namespace framework {

struct PageMessage {
    std::string name;
    std::shared_ptr<const nlohmann::ordered_json> args;  // {} when the message has none
};

// Containers in a message nest at most this deep.
inline constexpr int kMaxMessageDepth = 512;

util::Expected<PageMessage, std::string> parse_page_message(std::string_view text);

}  // namespace framework
