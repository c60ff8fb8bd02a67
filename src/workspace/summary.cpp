#include "workspace/summary.h"

#include "util/json_encode.h"
#include "workspace/repos.h"

namespace workspace {

std::string to_json(const RepoSummary& summary) { return util::jenc::to_text(summary); }

util::Expected<RepoSummary, shell::CommandError> workspace_repo_summary(WorkspaceState& state, std::string_view id) {
    auto folder = repo_folder_by_id(state, id);
    if (!folder) return util::unexpected(folder.error());
    return repo_summary(*folder);
}

}  // namespace workspace
