// Standard reason phrases of HTTP status codes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace http {

std::optional<std::string_view> reason_phrase(int status);
// "404 Not Found", or "599 <unknown status code>" for a code without a phrase.
std::string status_text(int status);

}  // namespace http
