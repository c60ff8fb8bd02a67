/*
 * Turns the text of one page command into a name and shared, read-only arguments, or into the
 * sentence the page gets as its error. The size is checked before parsing, the depth and value
 * limits apply during it, and the shape is checked last.
 */
#include "framework/page_message.h"

#include <nlohmann/json.hpp>

#include "util/json_bounded.h"
#include "util/limits.h"

namespace framework {

util::Expected<PageMessage, std::string> parse_page_message(std::string_view text) {
    if (text.size() > util::limits::kPageMessageMaxBytes) return util::unexpected(std::string("command message too large"));
    util::JsonBounds bounds;
    bounds.recursion_limit = kMaxMessageDepth + 1;
    bounds.max_values = util::limits::kPageMessageMaxValues;
    auto parsed = util::parse_bounded_ordered(text, bounds);
    if (!parsed.value) {
        switch (parsed.refusal) {
            case util::JsonRefusal::TooDeep: return util::unexpected(std::string("malformed command message: nested too deeply"));
            case util::JsonRefusal::TooManyValues:
                return util::unexpected(std::string("malformed command message: too many values"));
            case util::JsonRefusal::Malformed: break;
        }
        return util::unexpected(std::string("malformed command message"));
    }
    nlohmann::ordered_json& msg = *parsed.value;
    // The order matters: on a message without the key, `msg["cmd"]` would insert a null, so
    // `contains` is asked first.
    if (!msg.is_object() || !msg.contains("cmd") || !msg["cmd"].is_string())
        return util::unexpected(std::string("malformed command message"));
    PageMessage out;
    out.name = msg["cmd"].get<std::string>();
    auto args = msg.find("args");
    // Missing arguments become {}, while an explicit null or an array is passed on as it stands.
    out.args = std::make_shared<const nlohmann::ordered_json>(args == msg.end() ? nlohmann::ordered_json::object()
                                                                              : std::move(*args));
    return out;
}

}  // namespace framework
