/*
 * Resolves a repository path inside the workspace on a blocking thread and returns it as text.
 */
#include "hosted/guard.h"

#include "workspace/path_guard.h"

namespace hosted {

command::Task<CommandResult<std::string>> guarded_folder(workspace::WorkspaceState& state, std::string repo_path) {
    // The state is captured by reference, so it must outlive the await.
    auto check = [&state, repo_path]() -> CommandResult<std::string> {
        auto guarded = workspace::resolve_in_workspace(state, repo_path, true);
        if (!guarded) return util::unexpected(guarded.error());
        return guarded->resolved().string();
    };
    co_return co_await runtime::blocking(std::move(check));
}

}  // namespace hosted
