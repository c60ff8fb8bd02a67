/*
 * Turns a project name, a typed address or a hosted repository's full name into a workspace entry.
 * Each path checks its input before `reserve_managed_folder` creates anything, lets Git fill the
 * reserved path and ends in `record`. The functions share only `WorkspaceState`, and the
 * reservation hands back just a slug and a path, so the state isn't locked by it while a clone is
 * being awaited.
 */
#include "workspace/create_clone.h"

#include <fmt/format.h>

#include "command/task.h"
#include "git/clone.h"
#include "git/clone_address.h"
#include "git/init.h"
#include "git/network.h"
#include "git/service.h"
#include "git/url_clone.h"
#include "log/log.h"
#include "util/user_info.h"
#include "util/utf8.h"
#include "workspace/managed.h"
#include "workspace/names.h"


namespace workspace {

namespace {

constexpr std::string_view kCloneTarget = "vorel_lib::repos::command_clone_repo";

// Callers return this result as it is, so a registration that fails, for example because the
// registry can't be saved, has to give the folder back here.
EntryResult record(WorkspaceState& state, const ReservedFolder& folder, std::string_view name,
                   std::optional<Remote> remote) {
    auto view = register_managed_repo(state, name, folder.slug, std::move(remote));
    if (!view) discard_managed_folder(state, folder.slug);
    return view;
}

}  // namespace

EntryResult create_project(WorkspaceState& state, std::string_view name, std::string_view template_name) {
    // The reservation validates again, but the trimmed name is needed here too, so that folder and
    // entry come from the same text.
    auto valid = validate_project_name(name);
    if (!valid) return util::unexpected(valid.error());
    auto folder = reserve_managed_folder(state, *valid);
    if (!folder) return util::unexpected(folder.error());
    auto made = git::init(template_name, folder->path);
    if (!made) {
        discard_managed_folder(state, folder->slug);
        return util::unexpected(command::CommandError::git(made.error()));
    }
    // A new project has no origin yet, hence the empty remote.
    return record(state, *folder, *valid, std::nullopt);
}

asio::awaitable<EntryResult> clone_url_into_workspace(WorkspaceState& state, std::string repo_url) {
    std::string address(util::trim_white_space(repo_url));
    // A refused address gets no folder. An empty one keeps its "Can't tell a name" answer.
    if (!address.empty())
        if (auto refused = git::refuse_clone_address(address))
            co_return util::unexpected(command::CommandError::git("GitError: " + *refused));
    std::string name = git::repo_name_from_url(address);
    // The address goes through `mask_user_info` first, so that a password typed into it doesn't
    // end up in the error text.
    if (name.empty())
        co_return util::unexpected(
            command::CommandError::invalid_name("Can't tell a name from " + util::mask_user_info(address)));
    auto folder = reserve_managed_folder(state, name);
    if (!folder) co_return util::unexpected(folder.error());
    auto clone = git::clone_url(address, folder->path);
    auto cloned = co_await std::move(clone);
    if (!cloned) {
        discard_managed_folder(state, folder->slug);
        co_return util::unexpected(command::CommandError::git("GitError: " + cloned.error()));
    }
    // An address that isn't http or https, such as an ssh one, parses to no remote; the entry is
    // still recorded.
    co_return record(state, *folder, name, parse_remote_url(address));
}

std::string hosted_clone_address(command::Environment env, std::string_view full_name) {
    std::string origin = env == command::Environment::Dev ? std::string(git::kDevOrigin) : git::production_origin();
    return fmt::format("{}/{}.git", origin, full_name);
}

asio::awaitable<EntryResult> clone_hosted_into_workspace(WorkspaceState& state, command::Environment env,
                                                         std::string full_name, bool is_private,
                                                         GitTokenRequest request_token) {
    // The last component names the folder and the entry: "team/app" gives "app", a name without a
    // slash is used whole, and "team/" leaves nothing and is refused.
    size_t slash = full_name.rfind('/');
    std::string name = slash == std::string::npos ? full_name : full_name.substr(slash + 1);
    if (name.empty()) co_return util::unexpected(command::CommandError::invalid_name(full_name));
    auto folder = reserve_managed_folder(state, name);
    if (!folder) co_return util::unexpected(folder.error());
    std::string address = hosted_clone_address(env, full_name);
    std::optional<Remote> remote = parse_remote_url(address);
    vlog::debug(kCloneTarget, "Cloning vorel repo '{}' from {}", full_name, address);

    std::optional<std::string> token;
    // The folder already exists at this point, so giving up over a missing token must discard it.
    auto credential = co_await request_token();
    if (credential) {
        token = *credential;
    } else if (is_private) {
        discard_managed_folder(state, folder->slug);
        co_return util::unexpected(credential.error());
    } else {
        // For a public repository the failure is only logged; `token` stays empty and the clone
        // goes on without it.
        vlog::error(kCloneTarget, "Cloning {} anonymously, git token unavailable: {}", full_name,
                    credential.error().display());
    }

    git::TokenCloneJob job{address, folder->path, token};
    // Both closures hold copies of the job, so the network work doesn't depend on this coroutine's
    // locals; calling `done` delivers the status to the await below.
    auto start = [job](std::function<void(git::Status)> done) {
        git::run_network([job, done] { done(git::clone_with_token(job)); });
    };
    auto clone = command::completion<git::Status>(std::move(start));
    auto cloned = co_await std::move(clone);
    if (!cloned) {
        discard_managed_folder(state, folder->slug);
        co_return util::unexpected(cloned.error());
    }
    co_return record(state, *folder, name, std::move(remote));
}

}  // namespace workspace
