// `workspace_repo_summary`: the summary of one workspace entry (see git/summary.h)
// and its JSON form {branch, changed, ahead, behind}.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "command/command_error.h"
#include "git/summary.h"
#include "util/expected.h"
#include "workspace/state.h"

namespace workspace {

using RepoSummary = git::RepoSummary;
using git::to_json;

using git::repo_summary;

// `workspace_repo_summary`: the lookup under the lock, then the Git work without it.
// The dispatcher may run repo_summary on its blocking pool instead of calling this.
util::Expected<RepoSummary, command::CommandError> workspace_repo_summary(WorkspaceState& state, std::string_view id);

}  // namespace workspace
