/*
 * Publishes a local repository in a fixed order: check the path, note which entry is open, create
 * or find the hosted repository, fetch a Git token, push, then record the remote. Each step before
 * the record ends the publish on failure. File system and Git work runs on other threads through
 * closures that own copies of what they need, apart from the workspace state, which must outlive
 * the call.
 */
#include "hosted/publish.h"

#include <fmt/format.h>

#include "command/task.h"
#include "git/sync.h"
#include "hosted/credential.h"
#include "hosted/git_job.h"
#include "hosted/guard.h"
#include "hosted/repos_api.h"
#include "log/log.h"
#include "service/settings.h"
#include "workspace/managed.h"
#include "workspace/names.h"
#include "workspace/path_guard.h"

namespace hosted {

namespace {

constexpr const char* kPublishTarget = "vorel_lib::repos::command_publish_repo";

using command::CommandError;

}  // namespace

asio::awaitable<CommandResult<std::string>> publish_repo(workspace::WorkspaceState& state, service::Environment env,
                                                         std::string name, std::string repo_path, bool is_private,
                                                         std::string access_token) {
    vlog::debug(kPublishTarget, "Publishing '{}' to {} from {}", name, service::service_host(), repo_path);
    auto folder = co_await guarded_folder(state, repo_path);
    if (!folder) co_return util::unexpected(folder.error());
    std::string entry_id;
    {
        // The scope ends the lookup's result before the next await, leaving just the id.
        auto open = workspace::current_repo(state);
        if (!open) co_return util::unexpected(open.error());
        if (!*open) co_return util::unexpected(CommandError::outside_workspace(repo_path));
        entry_id = (*open)->id;
    }

    auto client = service::api_client(env, access_token);
    service::RepositoryCreate body{name, is_private, std::nullopt};
    // From here on a failure leaves the hosted repository in place. A retry then gets NameTaken
    // and can still use it while it is not marked initialized.
    auto created = co_await create_repo(client, body);
    service::Repository target;
    if (auto* repo = std::get_if<service::Repository>(&created)) {
        target = std::move(*repo);
    } else if (auto* error = std::get_if<CommandError>(&created)) {
        co_return util::unexpected(std::move(*error));
    } else {
        auto existing = co_await find_existing_repo(client, name);
        if (!existing) co_return util::unexpected(existing.error());
        // No match, or a match that already has content, ends in the same message, so nothing is
        // pushed over existing work.
        if (!*existing || (*existing)->initialized)
            co_return util::unexpected(
                CommandError::git(fmt::format("A repository named {} already exists on {}", name, service::service_host())));
        target = std::move(**existing);
    }

    auto credential = co_await fetch_git_credential(env, access_token);
    if (!credential) co_return util::unexpected(credential.error());
    std::string clone_url = target.clone_url;
    std::string web_url = target.web_url;

    std::function<git::Status()> op = [folder = *folder, clone_url, token = credential->git_token] {
        return git::publish_to_origin(folder, clone_url, token);
    };
    auto pushed = co_await run_git_job<git::Status>(std::move(op));
    if (!pushed) co_return util::unexpected(pushed.error());
    vlog::debug(kPublishTarget, "Published to {}", web_url);

    // An address that does not parse skips the record, and the publish still succeeds because the
    // push is already done.
    if (auto remote = workspace::parse_remote_url(web_url)) {
        auto record = [&state, entry_id, remote = std::move(*remote)]() mutable {
            return workspace::set_repo_remote(state, entry_id, std::move(remote));
        };
        auto recorded = co_await runtime::blocking(std::move(record));
        if (!recorded)
            vlog::error(kPublishTarget, "Couldn't record the remote of {}: {}", entry_id, recorded.error().display());
    }
    co_return web_url;
}

}  // namespace hosted
