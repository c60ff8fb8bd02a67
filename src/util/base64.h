// Standard base64 (RFC 4648 alphabet with "+" and "/", "=" padding, one line).
#pragma once

#include <string>
#include <string_view>

namespace util {

std::string base64_encode(std::string_view bytes);

}  // namespace util
