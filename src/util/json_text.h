// Compact JSON text of a value, never throwing on invalid UTF-8 (replaced by U+FFFD).
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace util {

std::string json_text(const nlohmann::json& value);
std::string json_text(const nlohmann::ordered_json& value);
// The JSON text of a string value.
std::string json_string(std::string_view text);

}  // namespace util
