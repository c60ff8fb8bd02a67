// The log target every part of the agent's session handling writes under.
#pragma once

#include <string_view>

namespace ax_acp {

inline constexpr std::string_view kAgentLog = "ax_acp::agent";

}  // namespace ax_acp
