// JSON text from outside (store files, page messages) read into a plain value with
// every cost bounded: containers nest at most `recursion_limit - 1` deep (the strict
// decoder's count), at most `max_values` values are built, object members are placed
// in time linear in their number, and nothing recurses on the input's shape. A name
// given twice keeps its first place and takes the last value. A text holding a NUL
// byte anywhere is malformed, whatever stands around it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace util {

struct JsonBounds {
    std::size_t recursion_limit = 128;
    std::size_t max_values = static_cast<std::size_t>(-1);
};

// Why a text was refused: "too deep", "too many values" or "malformed".
enum class JsonRefusal { Malformed, TooDeep, TooManyValues };

template <class J>
struct BoundedParse {
    std::optional<J> value;
    JsonRefusal refusal = JsonRefusal::Malformed;  // meaningful when `value` is empty
};

BoundedParse<nlohmann::ordered_json> parse_bounded_ordered(std::string_view text, const JsonBounds& bounds = {});
BoundedParse<nlohmann::json> parse_bounded(std::string_view text, const JsonBounds& bounds = {});

// How deep containers nest in `value` (a scalar is 0), found without recursion.
std::size_t nesting_depth(const nlohmann::json& value);
std::size_t nesting_depth(const nlohmann::ordered_json& value);

}  // namespace util
