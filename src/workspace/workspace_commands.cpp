/*
 * Fills the command table with the workspace operations, each a name, the contexts it needs, its
 * named arguments and a handler. The handlers keep nothing themselves: they take the
 * WorkspaceState from the services passed in and forward to the functions of the workspace area.
 * The operations that must wait, for a folder dialog or for a clone, are coroutines; the others
 * call straight through and return the result.
 */
#include "workspace/workspace_commands.h"

#include "command/table.h"
#include "command/task.h"
#include "workspace/create_clone.h"
#include "workspace/registry.h"
#include "workspace/repos.h"
#include "workspace/state.h"
#include "workspace/summary.h"

namespace workspace {

namespace {

using command::arg;

struct KeyArgs {
    std::string key;
};
struct CreateArgs {
    std::string name;
    std::string template_name;
};
struct CloneUrlArgs {
    std::string repo_url;
};
struct IdArgs {
    std::string id;
};
struct RenameArgs {
    std::string id;
    std::string name;
};
// delete_files starts as false, so a value that is never filled in cannot ask for files to be
// deleted.
struct RemoveArgs {
    std::string id;
    bool delete_files = false;
};

// The folder the user already chose, handed to the workspace's picker interface.
class Chosen : public FolderPicker {
public:
    explicit Chosen(std::optional<std::filesystem::path> folder) : folder_(std::move(folder)) {}
    // Opens no dialog: the stored answer is returned as it is, and an empty optional is passed on,
    // so the function that asks decides what no folder means.
    std::optional<std::filesystem::path> pick() override { return folder_; }

private:
    std::optional<std::filesystem::path> folder_;
};

}  // namespace

command::Need workspace_state() { return command::state_of<WorkspaceState>(command::Context::Workspace); }

void add_workspace_commands(command::Table& t) {
    // Both needs are built once and reused by the entries below. Only the two entries that open a
    // dialog also list app.
    const auto ws = workspace_state();
    const auto app = command::app_handle();
    t.task("workspace_set_profile", {ws}, {arg("key", &KeyArgs::key)},
           [](command::Services& s, KeyArgs a) { return set_profile(s.state<WorkspaceState>(), a.key); });
    t.task("workspace_delete_profile", {ws}, {arg("key", &KeyArgs::key)},
           [](command::Services& s, KeyArgs a) { return delete_profile(s.state<WorkspaceState>(), a.key); });
    t.task("workspace_list", {ws}, [](command::Services& s) { return list_entries(s.state<WorkspaceState>()); });
    t.task("workspace_open", {ws}, {arg("id", &IdArgs::id)},
           [](command::Services& s, IdArgs a) { return open_repo(s.state<WorkspaceState>(), a.id); });
    // The dialog is awaited without holding a thread; the registry work that follows
    // is a short blocking step.
    t.task("workspace_link_folder", {app, ws},
           [](command::Services& s) -> command::Task<util::Expected<std::optional<WorkspaceEntryView>, command::CommandError>> {
               // The coroutine lambdas in this table capture nothing. Parameters are kept in the
               // coroutine frame across co_await, while captures would live in the lambda object,
               // which may be gone on resume.
               auto folder = co_await command::choose_folder(s, "Link a repository folder");
               // The folder is copied into the closure because the closure is moved away to run
               // elsewhere. The services are held by reference and must outlive the awaited step.
               auto link = [&s, folder] {
                   Chosen chosen(folder);
                   return workspace_link_folder(s.state<WorkspaceState>(), chosen);
               };
               co_return co_await runtime::blocking(std::move(link));
           });
    t.task("workspace_locate", {app, ws}, {arg("id", &IdArgs::id)},
           [](command::Services& s, IdArgs a) -> command::Task<util::Expected<std::optional<WorkspaceEntryView>, command::CommandError>> {
               auto folder = co_await command::choose_folder(s, "Locate the repository folder");
               // The id is copied too, so the blocking step does not reach back into the
               // coroutine's arguments.
               auto locate = [&s, folder, id = a.id] {
                   Chosen chosen(folder);
                   return workspace_locate(s.state<WorkspaceState>(), chosen, id);
               };
               co_return co_await runtime::blocking(std::move(locate));
           });
    t.task("workspace_rename", {ws}, {arg("id", &RenameArgs::id), arg("name", &RenameArgs::name)},
           [](command::Services& s, RenameArgs a) { return rename_repo(s.state<WorkspaceState>(), a.id, a.name); });
    // The quoted names are what callers send, so deleteFiles fills delete_files. Changing the
    // string changes the command's interface; renaming the field does not.
    t.task("workspace_remove", {ws}, {arg("id", &RemoveArgs::id), arg("deleteFiles", &RemoveArgs::delete_files)},
           [](command::Services& s, RemoveArgs a) {
               return remove_repo(s.state<WorkspaceState>(), a.id, a.delete_files);
           });
    t.task("workspace_create", {ws}, {arg("name", &CreateArgs::name), arg("template", &CreateArgs::template_name)},
           [](command::Services& s, CreateArgs a) {
               return create_project(s.state<WorkspaceState>(), a.name, a.template_name);
           })
        .throws_as(command::CommandError::git);
    // The git program runs as a child process: awaited, never holding a thread.
    t.task("workspace_clone_url", {ws}, {arg("repoUrl", &CloneUrlArgs::repo_url)},
           [](command::Services& s, CloneUrlArgs a) -> command::Task<EntryResult> {
               // The argument struct stays in this coroutine's frame until the wait ends, so
               // repo_url remains valid while the clone runs. The named result has to be moved
               // into co_await.
               auto clone = clone_url_into_workspace(s.state<WorkspaceState>(), a.repo_url);
               co_return co_await std::move(clone);
           })
        .throws_as(command::CommandError::git);
    t.task("workspace_repo_summary", {ws}, {arg("id", &IdArgs::id)},
           [](command::Services& s, IdArgs a) { return workspace_repo_summary(s.state<WorkspaceState>(), a.id); })
        .throws_as(command::CommandError::git);
}

}  // namespace workspace
