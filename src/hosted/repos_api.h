// The two service steps of a publish: creating the hosted repository, and finding an
// existing one of the same name once the service says the name is taken.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include <asio/awaitable.hpp>

#include "command/command_error.h"
#include "service/api_client.h"
#include "util/expected.h"

namespace hosted {

// The service answered the creation with 422: the name is taken.
struct NameTaken {};

// A created repository, NameTaken, or any other failure as a GitError
// "create repo failed: {}".
using CreateRepoResult = std::variant<service::Repository, NameTaken, command::CommandError>;

asio::awaitable<CreateRepoResult> create_repo(const service::ApiClient& client, const service::RepositoryCreate& body);

// The first listed repository whose name is exactly `name` (byte for byte), none
// when there is no such one; a failed listing is a GitError "list repos failed: {}".
asio::awaitable<util::Expected<std::optional<service::Repository>, command::CommandError>> find_existing_repo(
    const service::ApiClient& client, std::string name);

}  // namespace hosted
