/*
 * Wraps a workspace tool set so that `run_command` is neither offered nor run, and chooses whether
 * a profile gets that wrapper. `definitions` filters the list shown to the model, while `call`
 * refuses the name again, so a model that asks for the tool anyway gets an error and the wrapped
 * set is not reached. Everything else is forwarded.
 */
#include "ax_acp/tools/no_command_tools.h"

#include <cstdlib>

namespace ax_acp {

// An entry is dropped only when its `function.name` is the string `run_command`; an entry of
// another shape is kept.
std::vector<nlohmann::ordered_json> NoCommandTools::definitions() const {
    std::vector<nlohmann::ordered_json> out;
    for (auto& def : workspace_->definitions()) {
        const auto fn = def.find("function");
        if (fn != def.end() && fn->is_object()) {
            const auto name = fn->find("name");
            if (name != fn->end() && name->is_string() && name->get_ref<const std::string&>() == "run_command") continue;
        }
        out.push_back(std::move(def));
    }
    return out;
}

// The names are listed here because WorkspaceTools itself answers true for `run_command`. A file
// tool added there must be added here too.
bool NoCommandTools::handles(std::string_view name) const {
    return name == "read_file" || name == "edit_file" || name == "write_file" || name == "list_directory";
}

ToolCallDescription NoCommandTools::describe(std::string_view name, const nlohmann::ordered_json& args,
                                             const SessionRoots& roots) const {
    return workspace_->describe(name, args, roots);
}

asio::awaitable<Result<ToolOutput>> NoCommandTools::call(const TurnContext& ctx, std::string tool_call_id,
                                                         std::string name, nlohmann::ordered_json args) const {
    if (name == "run_command") co_return fail(kNoCommandsError);
    co_return co_await workspace_->call(ctx, std::move(tool_call_id), std::move(name), std::move(args));
}

bool commands_allowed() {
    return std::getenv("APP_SANDBOX_CONTAINER_ID") == nullptr && std::getenv("SNAP") == nullptr;
}

std::vector<std::shared_ptr<ToolSet>> profile_tool_sets(bool allowed, std::shared_ptr<ToolSet> workspace) {
    if (allowed) return {std::move(workspace)};
    return {std::make_shared<NoCommandTools>(std::move(workspace))};
}

}  // namespace ax_acp
