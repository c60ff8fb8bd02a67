// Argument types the command registry shares: the service environment, the agent
// backend, the Claude mode, the OAuth provider and the Google redirect query.
// Enumerations travel as their wire names; the decoders give the strict-decoder refusals.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/json_decode_fwd.h"

namespace command {

// Wire names "Dev", "Production" (in this order in refusal texts).
enum class Environment { Dev, Production };
// Wire names "vorel-code", "velt-code", "claude".
enum class Backend { VorelCode, VeltCode, Claude };
// Wire names "subscription", "api-key".
enum class ClaudeMode { Subscription, ApiKey };
// Wire names "github", "gitlab".
enum class OauthProvider { Github, Gitlab };

std::string_view wire_name(Environment v);
std::string_view wire_name(Backend v);
std::string_view wire_name(ClaudeMode v);
std::string_view wire_name(OauthProvider v);

util::jdec::Status decode_value(const util::jdec::Value& v, Environment& out);
util::jdec::Status decode_value(const util::jdec::Value& v, Backend& out);
util::jdec::Status decode_value(const util::jdec::Value& v, ClaudeMode& out);
util::jdec::Status decode_value(const util::jdec::Value& v, OauthProvider& out);

// The query of a Google sign-in redirect. Fields in declaration order (the array form).
struct OauthRedirect {
    std::optional<std::string> code;
    std::optional<std::string> scope;
    std::int32_t authuser = 0;
    std::string prompt;

    bool operator==(const OauthRedirect&) const = default;
};

// Object or four-element array; `code` and `scope` may be missing or null.
util::jdec::Status decode_value(const util::jdec::Value& v, OauthRedirect& out);

}  // namespace command
