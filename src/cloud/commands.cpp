/*
 * Carries out the cloud-project commands: requests to the project service, a check for a deploy
 * remote in a local repository, and SSH clones into managed folders. A request command builds a
 * URL and an http::Request and hands them to send_and_write, which turns the typed reply into JSON
 * text. A clone command reserves a folder, runs the blocking clone on the network pool through
 * run_clone_job, then registers the folder in the workspace state. Once a folder is reserved,
 * every error return must first discard it by its slug, or the reservation would be left behind.
 */
#include "cloud/commands.h"

#include <cstdio>
#include <exception>
#include <functional>

#include <fmt/format.h>

#include "cloud/config.h"
#include "cloud/deployment.h"
#include "cloud/frontend_app.h"
#include "command/app_dirs.h"
#include "git/clone.h"
#include "git/network.h"
#include "git/transport.h"
#include "http/client.h"
#include "log/log.h"
#include "service/cloud.h"
#include "service/settings.h"
#include "sys/read_file.h"
#include "util/debug_quoted.h"
#include "util/utf8.h"
#include "workspace/managed.h"

namespace cloud {

namespace {

constexpr const char* kListTarget = "vorel_lib::git::command_list_projects";
constexpr const char* kCreateTarget = "vorel_lib::project::command_create_project_cloud";
constexpr const char* kDeploymentsTarget = "vorel_lib::project::command_get_deployments";
constexpr const char* kFrontendAppsTarget = "vorel_lib::project::command_get_frontend_apps";
constexpr const char* kFromRepoTarget = "vorel_lib::project::command_get_project_from_repo";
constexpr const char* kDeployableTarget = "vorel_lib::project::command_is_deployable";
constexpr const char* kCloneProjectTarget = "vorel_lib::git::command_clone_project";
constexpr const char* kCloneStepTarget = "vorel_lib::_git::clone_project";
constexpr const char* kCloneAppTarget = "vorel_lib::project::command_clone_frontend_app";

// A project file larger than this is not a project file.
constexpr std::size_t kConfigLimit = std::size_t{4} << 20;

// A cloud request: the token as it came, no scheme word before it.
http::Request cloud_request(std::string url, const std::string& access_token) {
    http::Request r;
    r.url = std::move(url);
    r.headers.add("Authorization", access_token);
    r.headers.add("User-agent", "brelmont-cli");
    return r;
}

// T cannot be deduced from the request, so each caller names the reply type it expects. The answer
// is written anew from the typed reply, and a failed request passes its error on unchanged.
template <class T>
command::Task<CloudAnswer> send_and_write(http::Request request) {
    auto reply = co_await service::send_project_request<T>(std::move(request));
    if (!reply) co_return util::unexpected(std::move(reply).error());
    co_return command::JsonText{util::jenc::to_text(*reply)};
}

// Stands for an unreadable project file as well as one that does not parse, so the caller cannot
// tell them apart; only the parse failure is logged.
service::ErrorResponse missing_config() {
    return {service::ErrorCode::MissingConfig, service::error_code_message(service::ErrorCode::MissingConfig)};
}

// What a clone job on the network pool ended with: nothing, a failure, or no result.
struct CloneOutcome {
    // When false, at most one of failure and error is set. With neither set the job threw, and
    // join_error holds the text; callers rely on this to tell the cases apart.
    bool ok = false;
    std::optional<git::Failure> failure;         // libgit2's failure (the project clone)
    std::optional<command::CommandError> error;  // the clone's own error (the front-end app clone)
    std::string join_error;                      // set when the job ended without a result
};

// Bridges the callback style of the network pool to a coroutine: the job runs on the pool, and its
// outcome is handed to done, which completes the awaited step.
command::Task<CloneOutcome> run_clone_job(std::function<CloneOutcome()> job) {
    auto start = [job = std::move(job)](std::function<void(CloneOutcome)> done) {
        // Both are captured by copy, so the pool's work does not depend on start or on locals of
        // this coroutine.
        git::run_network([job, done] {
            CloneOutcome out;
            // Nothing may escape from here: an exception would skip done, and the waiting
            // coroutine would never get an outcome.
            try {
                out = job();
            } catch (const std::exception& e) {
                // Filled by position (ok, failure, error, join_error), so a change in the field
                // order of CloneOutcome must be repeated here.
                out = CloneOutcome{false, std::nullopt, std::nullopt, e.what()};
            } catch (...) {
                out = CloneOutcome{false, std::nullopt, std::nullopt, "the clone job panicked"};
            }
            done(std::move(out));
        });
    };
    auto step = command::completion<CloneOutcome>(std::move(start));
    co_return co_await std::move(step);
}

// Registers a cloned folder, or removes it when that fails.
LocalAnswer register_clone(workspace::WorkspaceState& state, const std::string& name,
                           const workspace::ReservedFolder& folder) {
    auto view = workspace::register_managed_repo(state, name, folder.slug, std::nullopt);
    if (!view) {
        workspace::discard_managed_folder(state, folder.slug);
        return util::unexpected(std::move(view).error());
    }
    // Success carries no data; the answer's value is null.
    return nullptr;
}

void print_line(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    // Flushed at once, so the line shows before a long clone starts even when stdout is buffered,
    // as with a pipe.
    std::fflush(stdout);
}

}  // namespace

command::Task<CloudAnswer> get_list_projects(command::Environment env, std::string access_token) {
    vlog::debug(kListTarget, "Getting all projects.");
    auto request = cloud_request(service::projects_url(env, service::ClientIdentity::application()), access_token);
    co_return co_await send_and_write<std::vector<Project>>(std::move(request));
}

command::Task<CloudAnswer> create_project_cloud(command::Environment env, std::string access_token,
                                                ProjectCreate project) {
    vlog::debug(kCreateTarget, "Creating Brelmont project: {}", project.name);
    // The same URL as for listing; the POST method and the body make it a creation.
    auto request = cloud_request(service::projects_url(env, service::ClientIdentity::application()), access_token);
    request.method = http::Method::Post;
    request.headers.add("Content-Type", "application/json");
    request.body = util::jenc::to_text(project);
    co_return co_await send_and_write<Project>(std::move(request));
}

command::Task<CloudAnswer> get_deployments(command::Environment env, std::string access_token, std::int32_t project_id) {
    vlog::debug(kDeploymentsTarget, "Getting project deployments: {}", project_id);
    auto url = service::project_deployment_url(env, service::ClientIdentity::application(), std::to_string(project_id));
    co_return co_await send_and_write<std::vector<Deployment>>(cloud_request(std::move(url), access_token));
}

command::Task<CloudAnswer> get_frontend_apps(command::Environment env, std::string access_token,
                                             std::int32_t project_id) {
    vlog::debug(kFrontendAppsTarget, "Getting frontend apps for project: {}", project_id);
    auto url = service::frontend_apps_url(env, service::ClientIdentity::application(), std::to_string(project_id));
    co_return co_await send_and_write<std::vector<FrontendApp>>(cloud_request(std::move(url), access_token));
}

// Goes from a folder to a project by way of the id in its config file: for a repository at
// /work/shop it reads /work/shop/.brm/config.toml, and an id of 42 there asks the service for
// project 42.
command::Task<CloudAnswer> get_project_from_repo(command::Environment env, std::string access_token,
                                                 RepositoryDescriptor repository) {
    vlog::debug(kFromRepoTarget, "Getting project from: {}", debug_text(repository));
    // Only a regular file within the bound is read: a FIFO or a device cannot hold the task.
    auto bytes = sys::read_regular_file(std::filesystem::path(repository.path) / ".brm" / "config.toml", kConfigLimit);
    // The UTF-8 check comes before parsing and runs only when the read gave bytes, since the left
    // test short-circuits.
    if (!bytes || !util::is_valid_utf8(*bytes)) co_return util::unexpected(missing_config());
    auto config = parse_project_config(*bytes);
    if (!config) {
        vlog::error(kFromRepoTarget, "Error: {}", config.error().text());
        co_return util::unexpected(missing_config());
    }
    auto url = service::project_url(env, service::ClientIdentity::application(), std::to_string(config->project.id));
    co_return co_await send_and_write<Project>(cloud_request(std::move(url), access_token));
}

// The only error made here is a missing data directory; otherwise the result of find_deploy_remote
// is the answer.
util::Expected<bool, command::CommandError> is_deployable(const command::Services& s, const RepositoryDescriptor& repo) {
    vlog::debug(kDeployableTarget, "Check if repo is deployable: {}", debug_text(repo));
    auto data_dir = command::git_command_app_data_dir(s);
    if (!data_dir) return util::unexpected(std::move(data_dir).error());
    return git::find_deploy_remote(*data_dir, repo.path);
}

// Builds the scp-like form git uses for SSH: "acme/shop" on a host named host gives
// "git@host:acme/shop.git". The suffix is added unconditionally, so the path must come without it.
std::string ssh_clone_address(const std::string& repository_path) {
    return fmt::format("git@{}:{}.git", service::settings().git_ssh_host, repository_path);
}

command::Task<LocalAnswer> clone_project(command::Services& s, Project project) {
    vlog::debug(kCloneProjectTarget, "Clone private repo.");
    // Looked up before a folder is reserved, so a failure here leaves nothing to discard.
    auto data_dir = command::git_command_app_data_dir(s);
    if (!data_dir) co_return util::unexpected(std::move(data_dir).error());
    auto& state = s.state<workspace::WorkspaceState>();
    auto folder = workspace::reserve_managed_folder(state, project.name);
    if (!folder) co_return util::unexpected(std::move(folder).error());

    // Every failure of the clone step reads the same; its cause is only in the log.
    auto cancelled = [&]() -> LocalAnswer {
        service::ErrorResponse e{service::ErrorCode::Cancel, service::error_code_message(service::ErrorCode::Cancel)};
        // The lambda captures by reference. state and folder live in the coroutine frame, so it
        // still works after the wait below, but it may be called only once folder is known to hold
        // a value.
        workspace::discard_managed_folder(state, folder->slug);
        return util::unexpected(command::CommandError::git(service::fmt_error_response(e)));
    };

    print_line(debug_text(project));
    // The folder is already reserved at this point, so even a project without a repository has to
    // leave through cancelled.
    if (!project.repository) co_return cancelled();
    const std::string address = ssh_clone_address(*project.repository);
    print_line(fmt::format("Cloning {} into {}", address, folder->path.string()));

    git::SshCloneJob job{git::app_ssh_key(*data_dir), address, folder->path, git::HostKeyTrust::from_settings(*data_dir)};
    // job is captured by value because the work runs on a pool thread; it touches neither the
    // workspace state nor this coroutine's locals.
    std::function<CloneOutcome()> work = [job] {
        CloneOutcome out;
        auto cloned = git::clone_over_ssh(job);
        out.ok = cloned.has_value();
        if (!cloned) out.failure = std::move(cloned).error();
        return out;
    };
    auto outcome = co_await run_clone_job(std::move(work));
    // Must come before the next test, which dereferences failure: a job that threw has ok false
    // and no failure. Its text reaches the caller, e.g. "Task join error: the clone job panicked".
    if (!outcome.ok && !outcome.failure) {
        workspace::discard_managed_folder(state, folder->slug);
        co_return util::unexpected(command::CommandError::git(fmt::format("Task join error: {}", outcome.join_error)));
    }
    if (!outcome.ok) {
        const git::Failure& f = *outcome.failure;
        // The doubled braces are fmt's escape and print as single ones.
        vlog::error(kCloneStepTarget, "Cannot clone: Error {{ code: {}, klass: {}, message: {} }}", f.code, f.klass,
                    util::debug_quoted(f.message));
        co_return cancelled();
    }
    print_line("Clone complete");
    // Registered only after the clone has succeeded, so the workspace never lists a half-cloned
    // folder from here.
    co_return register_clone(state, project.name, *folder);
}

// Follows the same steps as clone_project, but clone_with_ssh_key already yields a CommandError,
// so the caller sees the clone's own error instead of the general cancel answer.
command::Task<LocalAnswer> clone_frontend_app(command::Services& s, std::string name, std::string repository) {
    vlog::debug(kCloneAppTarget, "Cloning frontend app '{}' from repo '{}'", name, repository);
    auto data_dir = command::git_command_app_data_dir(s);
    if (!data_dir) co_return util::unexpected(std::move(data_dir).error());
    auto& state = s.state<workspace::WorkspaceState>();
    auto folder = workspace::reserve_managed_folder(state, name);
    if (!folder) co_return util::unexpected(std::move(folder).error());
    const std::string address = ssh_clone_address(repository);
    vlog::debug(kCloneAppTarget, "Cloning {} \u2192 {}", address, folder->path.string());

    git::SshCloneJob job{git::app_ssh_key(*data_dir), address, folder->path, git::HostKeyTrust::from_settings(*data_dir)};
    std::function<CloneOutcome()> work = [job] {
        CloneOutcome out;
        auto cloned = git::clone_with_ssh_key(job);
        out.ok = cloned.has_value();
        if (!cloned) out.error = std::move(cloned).error();
        return out;
    };
    auto outcome = co_await run_clone_job(std::move(work));
    // One discard covers both kinds of failure; what follows only picks the error to return.
    if (!outcome.ok) {
        // A job that ended without a result removes its folder too.
        workspace::discard_managed_folder(state, folder->slug);
        if (!outcome.error)
            co_return util::unexpected(command::CommandError::git(fmt::format("Task join error: {}", outcome.join_error)));
        // Safe to dereference only because the case without an error has returned above.
        co_return util::unexpected(std::move(*outcome.error));
    }
    // name was only read until now, never moved from, so it is still whole for the registration.
    co_return register_clone(state, name, *folder);
}

}  // namespace cloud
