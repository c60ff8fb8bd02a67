/*
 * Registers the hosted repository commands in the command table and holds the thin glue behind
 * them. For each call the table fills an argument struct, and a lambda moves its fields into the
 * coroutine that does the work. Listing talks to the service directly and answers with JSON text,
 * while publish, push, pull and clone also need the workspace state and fail with a CommandError.
 */
#include "hosted/hosted_commands.h"

#include "command/table.h"
#include "hosted/credential.h"
#include "hosted/publish.h"
#include "hosted/sync.h"
#include "log/log.h"
#include "service/settings.h"
#include "util/json_encode.h"
#include "workspace/create_clone.h"
#include "workspace/registry.h"
#include "workspace/workspace_commands.h"

namespace hosted {

namespace {

using command::arg;
using command::CommandError;
using command::Environment;

// One struct per command shape. The table fills it by member pointer, so a field's type decides
// what the argument has to decode to.
struct ListArgs {
    Environment env{};
    std::string access_token;
};
struct PublishArgs {
    Environment env{};
    std::string name, repo_path;
    bool is_private = false;
    std::string access_token;
};
// Shared by push_repo and pull_repo, which take the same arguments.
struct SyncArgs {
    Environment env{};
    std::string repo_path, access_token;
};
struct CloneArgs {
    Environment env{};
    std::string full_name;
    bool is_private = false;
    std::string access_token;
};

using ListAnswer = util::Expected<command::JsonText, service::ErrorResponse>;

command::Task<ListAnswer> list_repos(Environment env, std::string access_token) {
    vlog::debug("vorel_lib::repos::command_list_repos", "Listing repositories via {}.", service::service_host());
    auto client = service::api_client(env, std::move(access_token));
    auto listed = co_await service::list_repos_request(client);
    if (!listed) co_return util::unexpected(service::to_error_response(listed.error()));
    // Encoded to text here, so the table gets finished JSON rather than the service's own types.
    co_return command::JsonText{util::jenc::to_text(*listed)};
}

// The hosted clone's token request: the Git token alone.
asio::awaitable<util::Expected<std::string, CommandError>> git_token(Environment env, std::string access_token) {
    auto credential = co_await fetch_git_credential(env, std::move(access_token));
    if (!credential) co_return util::unexpected(credential.error());
    // Only the token string is moved out, and the rest of the credential ends with this frame.
    co_return std::move(credential->git_token);
}

}  // namespace

void add_hosted_commands(command::Table& t) {
    const auto ws = workspace::workspace_state();
    // Named as required state by the commands that call s.state for the workspace. list_repos
    // passes an empty list because it never touches the workspace.
    t.task("list_repos", {}, {arg("env", &ListArgs::env), arg("accessToken", &ListArgs::access_token)},
           [](command::Services&, ListArgs a) { return list_repos(a.env, std::move(a.access_token)); });
    // The quoted names are the command's outer interface and the member pointers its inside: a
    // field can be renamed freely, but a changed string breaks the callers that send it.
    t.task("publish_repo", {ws},
           {arg("env", &PublishArgs::env), arg("name", &PublishArgs::name), arg("repoPath", &PublishArgs::repo_path),
            arg("isPrivate", &PublishArgs::is_private), arg("accessToken", &PublishArgs::access_token)},
           [](command::Services& s, PublishArgs a) {
               return publish_repo(s.state<workspace::WorkspaceState>(), a.env, std::move(a.name),
                                   std::move(a.repo_path), a.is_private, std::move(a.access_token));
           })
        .throws_as(CommandError::git);
    t.task("push_repo", {ws},
           {arg("env", &SyncArgs::env), arg("repoPath", &SyncArgs::repo_path),
            arg("accessToken", &SyncArgs::access_token)},
           [](command::Services& s, SyncArgs a) {
               return push_repo(s.state<workspace::WorkspaceState>(), a.env, std::move(a.repo_path),
                                std::move(a.access_token));
           })
        .throws_as(CommandError::git);
    t.task("pull_repo", {ws},
           {arg("env", &SyncArgs::env), arg("repoPath", &SyncArgs::repo_path),
            arg("accessToken", &SyncArgs::access_token)},
           [](command::Services& s, SyncArgs a) {
               return pull_repo(s.state<workspace::WorkspaceState>(), a.env, std::move(a.repo_path),
                                std::move(a.access_token));
           })
        .throws_as(CommandError::git);
    t.task("workspace_clone_vorel", {ws},
           {arg("env", &CloneArgs::env), arg("fullName", &CloneArgs::full_name),
            arg("isPrivate", &CloneArgs::is_private), arg("accessToken", &CloneArgs::access_token)},
           [](command::Services& s, CloneArgs a) {
               // Nothing is requested yet: the clone calls this when it wants the token. The
               // lambda copies the account token on each call instead of moving it, so a second
               // call still has it, and git_token takes its arguments by value, so they outlast
               // the lambda's own call.
               workspace::GitTokenRequest request = [env = a.env, token = a.access_token] { return git_token(env, token); };
               return workspace::clone_hosted_into_workspace(s.state<workspace::WorkspaceState>(), a.env,
                                                             std::move(a.full_name), a.is_private, std::move(request));
           })
        .throws_as(CommandError::git);
}

}  // namespace hosted
