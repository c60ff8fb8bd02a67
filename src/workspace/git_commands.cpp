/*
 * Registers the handlers that run Git work on a repository path sent by the caller. In each,
 * `refused` asks the path guard first, and a refusal becomes the answer without Git being called.
 * Status and commit are coroutines that await the guard through `runtime::blocking` and then await
 * the Git work; log, branches and switch go through `guarded`, which does both in one plain call.
 * All of them are bound to the workspace state that `refused` reads from the services.
 */
#include "workspace/git_commands.h"

#include <cstdint>
#include <optional>
#include <string>

#include "command/table.h"
#include "command/task.h"
#include "git/branches.h"
#include "git/commit.h"
#include "git/history.h"
#include "git/status.h"
#include "workspace/path_guard.h"
#include "workspace/workspace_commands.h"

namespace workspace {

namespace {

using command::arg;
using command::CommandError;

struct PathArgs {
    std::string path;
};
struct CommitArgs {
    std::string path;
    std::string message;
    std::optional<std::string> author_name;
    std::optional<std::string> author_email;
};
struct LogArgs {
    std::string path;
    std::optional<std::uint64_t> limit;
};
struct SwitchArgs {
    std::string path;
    std::string name;
    bool create = false;
};

// The guard's refusal, or nothing when `path` lies in the open repository.
std::optional<CommandError> refused(command::Services& s, const std::string& path) {
    auto guarded = resolve_in_workspace(s.state<WorkspaceState>(), path, true);
    if (!guarded) return guarded.error();
    return std::nullopt;
}

// `work` runs at most once and before this returns, so callers may capture their arguments by
// reference. Its result type must also be constructible from an unexpected `CommandError`, because
// a refusal is returned in its place.
template <class Work>
auto guarded(command::Services& s, const std::string& path, Work work) -> decltype(work()) {
    if (auto refusal = refused(s, path)) return util::unexpected(*refusal);
    return work();
}

using StatusAnswer = util::Expected<command::JsonText, CommandError>;

// Joins a status run already under way for the same path instead of starting another.
struct SharedStatus {
    std::string path;
    // Adapts the callback of `shared_status` to the form `command::completion` expects. `done` is
    // captured by value because the callback may run after this call has returned. The map is only
    // borrowed, so it is turned into JSON text inside the callback.
    void operator()(std::function<void(StatusAnswer)> done) {
        git::shared_status(path, [done](const git::Result<git::StatusMap>& r) {
            if (r)
                done(command::JsonText{git::to_json(*r)});
            else
                done(util::unexpected(r.error()));
        });
    }
};

}  // namespace

void add_git_commands(command::Table& t) {
    const auto ws = workspace_state();
    t.task("git_status", {ws}, {arg("path", &PathArgs::path)},
           [](command::Services& s, PathArgs a) -> command::Task<StatusAnswer> {
               // The path is copied into the check, which leaves `a` intact for the status run;
               // the services are held by reference and must outlive the await.
               auto check = [&s, path = a.path] { return refused(s, path); };
               auto refusal = co_await runtime::blocking(std::move(check));
               if (refusal) co_return util::unexpected(*refusal);
               // Started only after the guard has agreed, so a refused path never joins a run that
               // is under way.
               SharedStatus run{a.path};
               auto answer = command::completion<StatusAnswer>(std::move(run));
               co_return co_await std::move(answer);
           })
        .throws_as(CommandError::git);
    t.task("git_commit", {ws},
           {arg("path", &CommitArgs::path), arg("message", &CommitArgs::message),
            arg("authorName", &CommitArgs::author_name), arg("authorEmail", &CommitArgs::author_email)},
           [](command::Services& s, CommitArgs a) -> command::Task<util::Expected<std::string, CommandError>> {
               // Same order as for status: nothing may be committed before the guard has answered.
               auto check = [&s, path = a.path] { return refused(s, path); };
               auto refusal = co_await runtime::blocking(std::move(check));
               if (refusal) co_return util::unexpected(*refusal);
               auto commit = git::commit_changes(a.path, a.message, a.author_name, a.author_email);
               co_return co_await std::move(commit);
           })
        .throws_as(CommandError::git);
    t.task("git_log", {ws}, {arg("path", &LogArgs::path), arg("limit", &LogArgs::limit)},
           [](command::Services& s, LogArgs a) {
               // Without a limit from the caller, `kDefaultLogLimit` applies.
               return guarded(s, a.path,
                              [&] { return git::commit_history(a.path, a.limit.value_or(git::kDefaultLogLimit)); });
           })
        .throws_as(CommandError::git);
    t.task("git_branches", {ws}, {arg("path", &PathArgs::path)},
           [](command::Services& s, PathArgs a) {
               return guarded(s, a.path, [&] { return git::list_branches(a.path); });
           })
        .throws_as(CommandError::git);
    t.task("git_switch_branch", {ws},
           {arg("path", &SwitchArgs::path), arg("name", &SwitchArgs::name), arg("create", &SwitchArgs::create)},
           [](command::Services& s, SwitchArgs a) {
               // `create` starts as false in `SwitchArgs`, and is passed on unchanged.
               return guarded(s, a.path, [&] { return git::switch_branch(a.path, a.name, a.create); });
           })
        .throws_as(CommandError::git);
}

}  // namespace workspace
