/*
 * Asks the product service for a Git token and turns each failure into a Git command error. The
 * overload taking an environment builds a client and hands it to the one that sends the request,
 * and both error paths there get their text from credential_failure_text.
 */
#include "hosted/credential.h"

#include <fmt/format.h>

namespace hosted {

std::string credential_failure_text(const service::ApiError& error) {
    using Kind = service::ApiError::Kind;
    // Status 401 counts like the two sign-in kinds, while a status such as 500 gets no prefix.
    const bool sign_in = error.kind == Kind::Unauthorized || error.kind == Kind::NotAuthenticated ||
                         (error.kind == Kind::Status && error.status == 401);
    return fmt::format("{}the git credential request failed: {}", sign_in ? "Sign in again: " : "",
                       service::api_error_text(error));
}

asio::awaitable<CredentialResult> fetch_git_credential(const service::ApiClient& client) {
    auto request = service::build_request(client, http::Method::Post, "git_credentials");
    service::set_json_body(request, "{}");
    auto reply = co_await service::send_request(client, std::move(request));
    if (!reply) co_return util::unexpected(command::CommandError::git(credential_failure_text(reply.error())));
    // A body that fails to decode is reported by the decoder's message only: it may
    // still hold the token.
    auto credential = service::read_json<service::GitCredential>(*reply);
    if (!credential) co_return util::unexpected(command::CommandError::git(credential_failure_text(credential.error())));
    co_return std::move(*credential);
}

asio::awaitable<CredentialResult> fetch_git_credential(service::Environment env, std::optional<std::string> access_token) {
    auto client = service::api_client(env, std::move(access_token));
    // Awaited here because the callee holds the client by reference, and it lives in this
    // coroutine's frame.
    co_return co_await fetch_git_credential(client);
}

}  // namespace hosted
