// The workspace tool set: read_file, write_file, edit_file, list_directory and
// run_command, their definitions for the model, how a call of each is announced
// (title, kind, location) and the dispatcher that runs it. The set holds no data,
// so one instance serves every session.
#pragma once

#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "ax_acp/tools/tool_set.h"

namespace ax_acp {

// The "root" property every workspace tool takes, as a fresh value.
nlohmann::ordered_json root_parameter_schema();
// The five definitions, in the order read_file, write_file, edit_file,
// list_directory, run_command.
std::vector<nlohmann::ordered_json> build_workspace_tools();

class WorkspaceTools final : public ToolSet {
public:
    std::vector<nlohmann::ordered_json> definitions() const override;
    bool handles(std::string_view name) const override;
    ToolCallDescription describe(std::string_view name, const nlohmann::ordered_json& args,
                                 const SessionRoots& roots) const override;
    asio::awaitable<Result<ToolOutput>> call(const TurnContext& ctx, std::string tool_call_id, std::string name,
                                             nlohmann::ordered_json args) const override;
};

}  // namespace ax_acp
