// The command table of the cloud-project area.
#include "cloud/commands.h"
#include "command/table.h"
#include "workspace/workspace_commands.h"

namespace cloud {

namespace {

using command::arg;
using command::Environment;

// A command body gets its arguments as one of these structs, by value. The member pointers given
// to arg in the table tie an argument name to a field, so renaming a field here leaves the name
// the caller sends unchanged.
struct EnvToken {
    Environment env{};
    std::string access_token;
};
struct CreateArgs {
    Environment env{};
    std::string access_token;
    ProjectCreate project;
};
struct ProjectIdArgs {
    Environment env{};
    std::string access_token;
    std::int32_t project_id = 0;
};
struct FromRepoArgs {
    Environment env{};
    std::string access_token;
    RepositoryDescriptor repository;
};
// is_deployable reads repo through a reference. That holds because it is a plain function,
// finished before the lambda's argument goes away; a coroutine would need it by value.
struct RepoArgs {
    RepositoryDescriptor repo;
};
struct CloneProjectArgs {
    Project project;
};
struct CloneAppArgs {
    std::string name, repository;
};

}  // namespace

void add_cloud_commands(command::Table& t) {
    const auto app = command::app_handle();
    const auto ws = workspace::workspace_state();
    // Braces with auto make a std::initializer_list, so the three arg results must share one type
    // although the fields differ. Its array lives as long as this variable, which covers both uses
    // below; nothing may keep a view of it after this function returns.
    const auto by_project = {arg("env", &ProjectIdArgs::env), arg("accessToken", &ProjectIdArgs::access_token),
                             arg("projectId", &ProjectIdArgs::project_id)};

    t.task("get_list_projects", {}, {arg("env", &EnvToken::env), arg("accessToken", &EnvToken::access_token)},
           [](command::Services&, EnvToken a) { return get_list_projects(a.env, std::move(a.access_token)); });
    t.task("create_project_cloud", {},
           {arg("env", &CreateArgs::env), arg("accessToken", &CreateArgs::access_token),
            arg("project", &CreateArgs::project)},
           [](command::Services&, CreateArgs a) {
               return create_project_cloud(a.env, std::move(a.access_token), std::move(a.project));
           });
    t.task("get_deployments", {}, by_project, [](command::Services&, ProjectIdArgs a) {
        return get_deployments(a.env, std::move(a.access_token), a.project_id);
    });
    t.task("get_frontend_apps", {}, by_project, [](command::Services&, ProjectIdArgs a) {
        return get_frontend_apps(a.env, std::move(a.access_token), a.project_id);
    });
    t.task("get_project_from_repo", {},
           {arg("env", &FromRepoArgs::env), arg("accessToken", &FromRepoArgs::access_token),
            arg("repository", &FromRepoArgs::repository)},
           [](command::Services&, FromRepoArgs a) {
               return get_project_from_repo(a.env, std::move(a.access_token), std::move(a.repository));
           });
    // A short libgit2 lookup: a plain body, run on the blocking pool.
    t.task("is_deployable", {app}, {arg("repo", &RepoArgs::repo)},
           [](command::Services& s, RepoArgs a) { return is_deployable(s, a.repo); });
    // clone_project is a coroutine that holds s by reference across its wait for the clone, so the
    // Services object must outlive the task.
    t.task("clone_project", {app, ws}, {arg("project", &CloneProjectArgs::project)},
           [](command::Services& s, CloneProjectArgs a) { return clone_project(s, std::move(a.project)); });
    t.task("clone_frontend_app", {app, ws},
           {arg("name", &CloneAppArgs::name), arg("repository", &CloneAppArgs::repository)},
           [](command::Services& s, CloneAppArgs a) {
               // Both are strings, so a swap would still compile; the order must match
               // clone_frontend_app's parameters.
               return clone_frontend_app(s, std::move(a.name), std::move(a.repository));
           });
}

}  // namespace cloud
