#include "workspace/create_clone.h"

#include <fmt/format.h>

#include "git/clone.h"
#include "git/init.h"
#include "git/network.h"
#include "git/service.h"
#include "git/url_clone.h"
#include "log/log.h"
#include "util/utf8.h"
#include "workspace/managed.h"
#include "workspace/names.h"

#include <asio/async_result.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

namespace workspace {

namespace {

constexpr std::string_view kCloneTarget = "vorel_lib::repos::command_clone_repo";

// Resumes the awaiting coroutine with what `start` hands to its callback (from any thread).
template <class R, class Start>
asio::awaitable<R> when_done(Start start) {
    return asio::async_initiate<decltype(asio::use_awaitable), void(R)>(
        [start = std::move(start)](auto handler) mutable {
            auto ex = asio::get_associated_executor(handler);
            auto h = std::make_shared<decltype(handler)>(std::move(handler));
            start([h, ex](R r) mutable { asio::post(ex, [h, r = std::move(r)]() mutable { (*h)(std::move(r)); }); });
        },
        asio::use_awaitable);
}

EntryResult record(WorkspaceState& state, const ReservedFolder& folder, std::string_view name,
                   std::optional<Remote> remote) {
    auto view = register_managed_repo(state, name, folder.slug, std::move(remote));
    if (!view) discard_managed_folder(state, folder.slug);
    return view;
}

}  // namespace

EntryResult create_project(WorkspaceState& state, std::string_view name, std::string_view template_name) {
    auto valid = validate_project_name(name);
    if (!valid) return util::unexpected(valid.error());
    auto folder = reserve_managed_folder(state, *valid);
    if (!folder) return util::unexpected(folder.error());
    auto made = git::init(template_name, folder->path);
    if (!made) {
        discard_managed_folder(state, folder->slug);
        return util::unexpected(command::CommandError::git(made.error()));
    }
    return record(state, *folder, *valid, std::nullopt);
}

asio::awaitable<EntryResult> clone_url_into_workspace(WorkspaceState& state, std::string repo_url) {
    std::string address(util::trim_white_space(repo_url));
    std::string name = git::repo_name_from_url(address);
    if (name.empty())
        co_return util::unexpected(command::CommandError::invalid_name("Can't tell a name from " + git::mask_passwords(address)));
    auto folder = reserve_managed_folder(state, name);
    if (!folder) co_return util::unexpected(folder.error());
    auto cloned = co_await git::clone_url(address, folder->path);
    if (!cloned) {
        discard_managed_folder(state, folder->slug);
        co_return util::unexpected(command::CommandError::git("GitError: " + cloned.error()));
    }
    co_return record(state, *folder, name, parse_remote_url(address));
}

std::string hosted_clone_address(command::Environment env, std::string_view full_name) {
    std::string origin = env == command::Environment::Dev ? std::string(git::kDevOrigin) : git::production_origin();
    return fmt::format("{}/{}.git", origin, full_name);
}

asio::awaitable<EntryResult> clone_hosted_into_workspace(WorkspaceState& state, command::Environment env,
                                                         std::string full_name, bool is_private,
                                                         GitTokenRequest request_token) {
    size_t slash = full_name.rfind('/');
    std::string name = slash == std::string::npos ? full_name : full_name.substr(slash + 1);
    if (name.empty()) co_return util::unexpected(command::CommandError::invalid_name(full_name));
    auto folder = reserve_managed_folder(state, name);
    if (!folder) co_return util::unexpected(folder.error());
    std::string address = hosted_clone_address(env, full_name);
    std::optional<Remote> remote = parse_remote_url(address);
    vlog::debug(kCloneTarget, "Cloning vorel repo '{}' from {}", full_name, address);

    std::optional<std::string> token;
    auto credential = co_await request_token();
    if (credential) {
        token = *credential;
    } else if (is_private) {
        discard_managed_folder(state, folder->slug);
        co_return util::unexpected(credential.error());
    } else {
        vlog::error(kCloneTarget, "Cloning {} anonymously, git token unavailable: {}", full_name,
                    credential.error().display());
    }

    git::TokenCloneJob job{address, folder->path, token};
    auto cloned = co_await when_done<git::Status>([job](auto done) {
        git::run_network([job, done]() mutable { done(git::clone_with_token(job)); });
    });
    if (!cloned) {
        discard_managed_folder(state, folder->slug);
        co_return util::unexpected(cloned.error());
    }
    co_return record(state, *folder, name, std::move(remote));
}

}  // namespace workspace
