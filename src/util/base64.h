// Strict decoding of standard base64: the standard alphabet, "=" padding required,
// canonical form only (unused bits zero). No white space anywhere.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace util {

std::optional<std::string> base64_decode_strict(std::string_view text);

}  // namespace util
