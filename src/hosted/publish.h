// Publishing the open repository to the product service as a hosted repository. A
// fresh Git token is fetched first; the Git work runs on the network Git pool on the
// folder the path guard resolved.
#pragma once

#include <string>

#include <asio/awaitable.hpp>

#include "command/command_error.h"
#include "service/api_client.h"
#include "util/expected.h"
#include "workspace/state.h"

namespace hosted {

// The hosted repository's web address. Creates the repository, or on 422 publishes
// into an empty one of exactly that name; records its Remote on the entry open when
// the call started (a failure to record is only logged).
asio::awaitable<util::Expected<std::string, command::CommandError>> publish_repo(
    workspace::WorkspaceState& state, service::Environment env, std::string name, std::string repo_path,
    bool is_private, std::string access_token);

}  // namespace hosted
