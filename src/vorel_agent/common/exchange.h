// The HTTP steps the sign-ins share: a body read as JSON whatever the status, the
// reason of a refusal, and a bearer GET whose status alone counts.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "http/client.h"
#include "util/expected.h"

namespace vorel_agent {

// The body as JSON; the error is the decoder's message (never the body itself).
util::Expected<nlohmann::ordered_json, std::string> body_json(const std::string& body);
// "error_description", else "error", when a string; else "the code could not be exchanged".
std::string refusal_reason(const nlohmann::ordered_json& body);
// A GET with "Authorization: Bearer <token>" bounded by `limit`: the status, or the
// transport error's text.
asio::awaitable<util::Expected<int, std::string>> bearer_status(std::string url, std::string token,
                                                                std::chrono::milliseconds limit);

}  // namespace vorel_agent
