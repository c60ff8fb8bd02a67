// The workspace tools without `run_command`, for hosts that cannot run commands
// (sandboxed packages): the four file tools are offered and forwarded unchanged,
// and a `run_command` call fails at once without starting anything.
#pragma once

#include <memory>

#include "ax_acp/tools/tool_set.h"

namespace ax_acp {

inline constexpr const char* kNoCommandsError = "This host cannot run commands.";

class NoCommandTools final : public ToolSet {
public:
    explicit NoCommandTools(std::shared_ptr<const ToolSet> workspace) : workspace_(std::move(workspace)) {}
    std::vector<nlohmann::ordered_json> definitions() const override;
    bool handles(std::string_view name) const override;
    ToolCallDescription describe(std::string_view name, const nlohmann::ordered_json& args,
                                 const SessionRoots& roots) const override;
    asio::awaitable<Result<ToolOutput>> call(const TurnContext& ctx, std::string tool_call_id, std::string name,
                                             nlohmann::ordered_json args) const override;

private:
    std::shared_ptr<const ToolSet> workspace_;
};

// False when the process environment holds APP_SANDBOX_CONTAINER_ID or SNAP, with
// any value, the empty one too.
bool commands_allowed();

// The one tool set of every profile: the workspace tools, or NoCommandTools over
// them when commands are not allowed.
std::vector<std::shared_ptr<ToolSet>> profile_tool_sets(bool commands_allowed,
                                                        std::shared_ptr<ToolSet> workspace);

}  // namespace ax_acp
