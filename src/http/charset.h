// Turns a reply body into UTF-8 text by the charset its Content-Type names (UTF-8
// when none is named or the name is unknown). Undecodable bytes become U+FFFD.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace http {

std::string decode_text(std::string_view body, std::optional<std::string_view> content_type);

}  // namespace http
