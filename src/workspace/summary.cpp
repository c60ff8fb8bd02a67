#include "workspace/summary.h"

#include <nlohmann/json.hpp>

#include "util/json_text.h"
#include "workspace/json_forms.h"
#include "workspace/repos.h"

namespace workspace {

std::string to_json(const RepoSummary& summary) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["branch"] = summary.branch ? nlohmann::ordered_json(*summary.branch) : nlohmann::ordered_json(nullptr);
    j["changed"] = summary.changed;
    j["ahead"] = summary.ahead;
    j["behind"] = summary.behind;
    return util::json_text(j);
}

util::Expected<RepoSummary, shell::CommandError> workspace_repo_summary(WorkspaceState& state, std::string_view id) {
    auto folder = repo_folder_by_id(state, id);
    if (!folder) return util::unexpected(folder.error());
    return repo_summary(*folder);
}

}  // namespace workspace
