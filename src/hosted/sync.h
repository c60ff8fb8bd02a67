// Pushing and pulling the open repository's current branch to and from its hosted
// `origin`. Each fetches a fresh Git token first; the Git work runs on the network
// Git pool on the folder the path guard resolved.
#pragma once

#include <cstddef>
#include <string>

#include <asio/awaitable.hpp>

#include "command/command_error.h"
#include "service/api_client.h"
#include "util/expected.h"
#include "workspace/state.h"

namespace hosted {

// "Already up to date." or "Pulled latest changes.".
asio::awaitable<util::Expected<std::string, command::CommandError>> pull_repo(workspace::WorkspaceState& state,
                                                                             service::Environment env,
                                                                             std::string repo_path,
                                                                             std::string access_token);

asio::awaitable<util::Expected<std::nullptr_t, command::CommandError>> push_repo(workspace::WorkspaceState& state,
                                                                                service::Environment env,
                                                                                std::string repo_path,
                                                                                std::string access_token);

}  // namespace hosted
