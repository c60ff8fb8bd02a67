// Adding repositories to the workspace by filling a fresh managed folder: a new
// project from a runner template, a clone of a service repository, a clone of a
// typed address. Each reserves the folder, fills it, then records the entry; any
// failure after the reservation removes the folder, so nothing is left behind.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "command/arg_types.h"
#include "command/command_error.h"
#include "util/expected.h"
#include "workspace/records.h"
#include "workspace/state.h"

namespace workspace {

using EntryResult = util::Expected<WorkspaceEntryView, command::CommandError>;

// `workspace_create`: the template's manifest and an empty repository.
EntryResult create_project(WorkspaceState& state, std::string_view name, std::string_view template_name);

// `workspace_clone_url`: the trimmed address cloned by the git program.
asio::awaitable<EntryResult> clone_url_into_workspace(WorkspaceState& state, std::string repo_url);

// The hosted clone address "<origin>/<fullName>.git" of an environment.
std::string hosted_clone_address(command::Environment env, std::string_view full_name);

// Asks the service for the account's Git token.
using GitTokenRequest = std::function<asio::awaitable<util::Expected<std::string, command::CommandError>>()>;

// `workspace_clone_vorel`: a service repository cloned with its Git token, or
// anonymously when the repository is public and no token can be had.
asio::awaitable<EntryResult> clone_hosted_into_workspace(WorkspaceState& state, command::Environment env,
                                                         std::string full_name, bool is_private,
                                                         GitTokenRequest request_token);

}  // namespace workspace
