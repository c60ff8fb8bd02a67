// Standard base64 (RFC 4648 alphabet with "+" and "/", "=" padding, one line), and
// its strict reading: padding required, canonical form only (unused bits zero), no
// white space anywhere.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace util {

std::string base64_encode(std::string_view bytes);
std::optional<std::string> base64_decode_strict(std::string_view text);

}  // namespace util
