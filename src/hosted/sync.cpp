/*
 * Pulls or pushes a repository's branch in three steps: resolve the folder, fetch a Git token, run
 * the Git operation on the network pool. The path is checked first, so a refused one costs no
 * request to the service. Either operation stops at the first step that fails and passes that
 * step's error on.
 */
#include "hosted/sync.h"

#include "git/sync.h"
#include "hosted/credential.h"
#include "hosted/git_job.h"
#include "hosted/guard.h"
#include "log/log.h"
#include "service/settings.h"

namespace hosted {

namespace {
constexpr const char* kSyncTarget = "vorel_lib::repos::command_sync_repo";
}  // namespace

asio::awaitable<CommandResult<std::string>> pull_repo(workspace::WorkspaceState& state, service::Environment env,
                                                      std::string repo_path, std::string access_token) {
    vlog::debug(kSyncTarget, "Pulling {} from {}", repo_path, service::service_host());
    auto folder = co_await guarded_folder(state, repo_path);
    if (!folder) co_return util::unexpected(folder.error());
    auto credential = co_await fetch_git_credential(env, std::move(access_token));
    if (!credential) co_return util::unexpected(credential.error());
    // The folder and token are copied into the closure because it runs on a pool thread, apart
    // from this coroutine's locals.
    std::function<git::Result<std::string>()> op = [folder = *folder, token = credential->git_token] {
        return git::pull_fast_forward(folder, token);
    };
    co_return co_await run_git_job<git::Result<std::string>>(std::move(op));
}

asio::awaitable<CommandResult<std::nullptr_t>> push_repo(workspace::WorkspaceState& state, service::Environment env,
                                                         std::string repo_path, std::string access_token) {
    vlog::debug(kSyncTarget, "Pushing {} to {}", repo_path, service::service_host());
    auto folder = co_await guarded_folder(state, repo_path);
    if (!folder) co_return util::unexpected(folder.error());
    auto credential = co_await fetch_git_credential(env, std::move(access_token));
    if (!credential) co_return util::unexpected(credential.error());
    std::function<git::Status()> op = [folder = *folder, token = credential->git_token] {
        return git::push_current_branch(folder, token);
    };
    auto pushed = co_await run_git_job<git::Status>(std::move(op));
    if (!pushed) co_return util::unexpected(pushed.error());
    // Success carries no value, and the null pointer stands in for it.
    co_return nullptr;
}

}  // namespace hosted
