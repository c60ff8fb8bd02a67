// The path guard's check of a repository path sent by the page (the open
// repository's root allowed), run off the awaiting coroutine's thread.
#pragma once

#include <string>

#include "command/command_error.h"
#include "command/task.h"
#include "util/expected.h"
#include "workspace/state.h"

namespace hosted {

template <class T>
using CommandResult = util::Expected<T, command::CommandError>;

// The folder the path resolved to (links as they stood at the check), or the
// guard's refusal: NoProfile, or OutsideWorkspace carrying the path as sent.
command::Task<CommandResult<std::string>> guarded_folder(workspace::WorkspaceState& state, std::string repo_path);

}  // namespace hosted
