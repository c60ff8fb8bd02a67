// The short-lived Git token the product service hands a signed-in account: asked for
// afresh before every publish, push, pull and hosted clone, and never stored.
#pragma once

#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "command/command_error.h"
#include "service/api_client.h"
#include "util/expected.h"

namespace hosted {

using CredentialResult = util::Expected<service::GitCredential, command::CommandError>;

// POST "git_credentials" with the body "{}" and the account token as bearer. Every
// failure is a GitError "{prefix}the git credential request failed: {reason}", the
// prefix being "Sign in again: " for an expired or missing sign-in.
asio::awaitable<CredentialResult> fetch_git_credential(service::Environment env, std::optional<std::string> access_token);
asio::awaitable<CredentialResult> fetch_git_credential(const service::ApiClient& client);

// The failure text for a client error of the credential request.
std::string credential_failure_text(const service::ApiError& error);

}  // namespace hosted
