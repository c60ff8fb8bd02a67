/*
 * Wraps two service calls for publishing and reduces their failures to what the caller has to tell
 * apart. Creation separates a taken name from other errors, and the lookup separates a failed
 * listing from a listing without a match.
 */
#include "hosted/repos_api.h"

#include "util/json_encode.h"

namespace hosted {

asio::awaitable<CreateRepoResult> create_repo(const service::ApiClient& client, const service::RepositoryCreate& body) {
    auto request = service::build_request(client, http::Method::Post, "repos");
    service::set_json_body(request, util::jenc::to_text(body));
    auto reply = co_await service::send_request(client, std::move(request));
    service::ApiError error;
    // A failed send and a reply that does not decode both end up in error, so the status test
    // below covers the two paths.
    if (reply) {
        auto repo = service::read_json<service::Repository>(*reply);
        if (repo) co_return std::move(*repo);
        error = std::move(repo).error();
    } else {
        error = std::move(reply).error();
    }
    if (error.kind == service::ApiError::Kind::Status && error.status == 422) co_return NameTaken{};
    co_return command::CommandError::git("create repo failed: " + service::api_error_text(error));
}

asio::awaitable<util::Expected<std::optional<service::Repository>, command::CommandError>> find_existing_repo(
    const service::ApiClient& client, std::string name) {
    auto listed = co_await service::list_repos_request(client);
    if (!listed) co_return util::unexpected(command::CommandError::git("list repos failed: " + service::api_error_text(listed.error())));
    // The listing is local to this coroutine, so the match can be moved out instead of copied.
    for (auto& repo : *listed)
        if (repo.name == name) co_return std::optional<service::Repository>(std::move(repo));
    co_return std::optional<service::Repository>();
}

}  // namespace hosted
