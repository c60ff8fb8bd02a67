// The Vorel personality's system prompt and its `/init` expansion.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "ax_acp/agent/profile.h"

namespace vorel_agent::vorel {

// "Co-Authored-By: Vorel Code v<version>-<host> <no-reply address>".
std::string co_author_trailer(const std::string& version, const std::string& host_title);
std::string vorel_system_prompt(bool commands_allowed, const ax_acp::SystemPromptContext& ctx);
// The AGENTS.md request for a prompt that is "/init" (after leading white space) alone
// or followed by white space; none otherwise.
std::optional<std::string> expand_init(std::string_view prompt);

}  // namespace vorel_agent::vorel
