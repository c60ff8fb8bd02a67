/*
 * Turns an entry id into a folder through repo_folder_by_id, passing lookup errors on, then
 * summarises that folder.
 */
#include "workspace/summary.h"

#include "workspace/repos.h"

namespace workspace {

util::Expected<RepoSummary, command::CommandError> workspace_repo_summary(WorkspaceState& state, std::string_view id) {
    auto folder = repo_folder_by_id(state, id);
    if (!folder) return util::unexpected(folder.error());
    return repo_summary(*folder);
}

}  // namespace workspace
