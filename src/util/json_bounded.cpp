#include "util/json_bounded.h"

#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/json_tree_builder.h"

namespace util {

namespace {

template <class J>
BoundedParse<J> parse_with(std::string_view text, const JsonBounds& bounds) {
    JsonTreeBuilder<J> builder(bounds);
    BoundedParse<J> out;
    // The reader takes a NUL byte for the end of the text, which would let anything
    // after it pass unread; a NUL is never valid JSON text anywhere, so refuse it.
    if (text.find('\0') != std::string_view::npos) return out;
    bool ok = false;
    try {
        ok = J::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json, true);
    } catch (const std::bad_alloc&) {
        ok = false;
    }
    if (ok) out.value = builder.take();
    if (!out.value) out.refusal = builder.refusal();
    return out;
}

}  // namespace

BoundedParse<nlohmann::ordered_json> parse_bounded_ordered(std::string_view text, const JsonBounds& bounds) {
    return parse_with<nlohmann::ordered_json>(text, bounds);
}

BoundedParse<nlohmann::json> parse_bounded(std::string_view text, const JsonBounds& bounds) {
    return parse_with<nlohmann::json>(text, bounds);
}

namespace {
template <class J>
std::size_t depth_of(const J& value) {
    std::size_t deepest = 0;
    std::vector<std::pair<const J*, std::size_t>> todo{{&value, 0}};
    while (!todo.empty()) {
        auto [j, depth] = todo.back();
        todo.pop_back();
        if (!j->is_structured()) continue;
        if (depth + 1 > deepest) deepest = depth + 1;
        for (const auto& child : *j) todo.emplace_back(&child, depth + 1);
    }
    return deepest;
}
}  // namespace

std::size_t nesting_depth(const nlohmann::json& value) { return depth_of(value); }
std::size_t nesting_depth(const nlohmann::ordered_json& value) { return depth_of(value); }

}  // namespace util
