// The strict decoder from text: it never crashes, its plain value is nlohmann's own,
// and what it reads from text equals what it reads from the same JSON parsed first
// (the two sources of a record).
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/json_decode.h"

namespace {

struct Probe {
    std::string name;
    bool on = false;
    std::optional<std::vector<std::int64_t>> list;
    std::optional<nlohmann::json> any;
};

util::jdec::Status decode_value(const util::jdec::Value& v, Probe& out) {
    using util::jdec::field;
    return util::jdec::decode_record(v, "struct Probe",
                                     {field("name", out.name), field("on", out.on), field("list", out.list),
                                      field("any", out.any)});
}

// True when some object of the text names a member twice. The parsed value keeps
// only one of them, so the two sources may fail on different members.
bool has_repeated_member(std::string_view text) {
    using Event = nlohmann::json::parse_event_t;
    std::vector<std::set<std::string>> open;
    bool repeated = false;
    nlohmann::json::parser_callback_t watch = [&](int, Event event, nlohmann::json& value) {
        if (event == Event::object_start) open.emplace_back();
        if (event == Event::object_end && !open.empty()) open.pop_back();
        if (event == Event::key && !open.empty() && !open.back().insert(value.get<std::string>()).second) repeated = true;
        return true;
    };
    (void)nlohmann::json::parse(text, watch, false);
    return repeated;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto doc = util::jdec::Document::parse(text);
    if (!doc) return 0;
    auto from_text = util::jdec::decode<Probe>(doc->root());
    const auto plain = doc->root().to_ordered_json();
    // The same value through nlohmann's own parser (when it accepts it too), members
    // in the same order, a repeated name in its first place with its last value.
    auto parsed = nlohmann::ordered_json::parse(text, nullptr, false);
    if (parsed.is_discarded()) return 0;
    if (plain != parsed) __builtin_trap();
    auto from_value = util::jdec::decode<Probe>(util::jdec::Value(parsed));
    // A parsed value has already merged repeated member names; only the text sees them.
    if (!from_text && from_text.error().message.rfind("duplicate field", 0) == 0) return 0;
    if (has_repeated_member(text)) return 0;
    if (from_text.has_value() != from_value.has_value()) __builtin_trap();
    if (from_text) {
        if (from_text->name != from_value->name || from_text->on != from_value->on ||
            from_text->list != from_value->list || from_text->any != from_value->any)
            __builtin_trap();
    } else if (from_text.error().message != from_value.error().message) {
        __builtin_trap();
    }
    return 0;
}
