// The repository summary shown on each workspace entry: current branch, number of
// changed paths, commits ahead of and behind the upstream. Never fails: anything
// unreadable gives {null, 0, 0, 0}.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "command/command_error.h"
#include "util/expected.h"
#include "workspace/state.h"

namespace workspace {

struct RepoSummary {
    std::optional<std::string> branch;
    uint32_t changed = 0;
    uint32_t ahead = 0;
    uint32_t behind = 0;
    bool operator==(const RepoSummary&) const = default;
};

template <class F>
void visit_fields(RepoSummary& s, F&& f) {
    f("branch", s.branch);
    f("changed", s.changed);
    f("ahead", s.ahead);
    f("behind", s.behind);
}
std::string to_json(const RepoSummary& summary);

// Reads the repository at exactly `folder` (no search in parent folders) through libgit2.
RepoSummary repo_summary(const std::filesystem::path& folder);

// `workspace_repo_summary`: the lookup under the lock, then the Git work without it.
// The dispatcher may run repo_summary on its blocking pool instead of calling this.
util::Expected<RepoSummary, command::CommandError> workspace_repo_summary(WorkspaceState& state, std::string_view id);

}  // namespace workspace
