/*
 * Connects the page's workspace commands to the workspace functions, all acting on the one shared
 * state object. Results go back through two helpers, one for values turned into JSON and one for
 * operations with nothing to return. Commands that need a folder from the user create a picker and
 * hand it to the workspace function.
 */
#include "app/commands/bodies.h"
#include "app/folder_picker.h"
#include "framework/app.h"
#include "workspace/registry.h"
#include "workspace/repos.h"
#include "workspace/state.h"
#include "workspace/summary.h"

namespace app::commands {

namespace {
workspace::WorkspaceState& ws(CommandCall& c) { return *c.app.state<workspace::WorkspaceState>(); }

// T can be any result type that has a workspace::to_json overload; a new result type needs one
// before it can be answered here.
template <class T>
void answer(CommandCall& c, const util::Expected<T, shell::CommandError>& r) {
    if (!r) return fail_command_error(*c.reply, r.error());
    c.reply->ok(workspace::to_json(*r));
}

// Separate from the template because a void result has no value to convert; the page gets null as
// the sign of success.
void answer_null(CommandCall& c, const util::Expected<void, shell::CommandError>& r) {
    if (!r) return fail_command_error(*c.reply, r.error());
    c.reply->ok("null");
}
}  // namespace

void workspace_set_profile(CommandCall& c) { answer_null(c, workspace::set_profile(ws(c), *c.args.text("key"))); }
void workspace_delete_profile(CommandCall& c) { answer_null(c, workspace::delete_profile(ws(c), *c.args.text("key"))); }
void workspace_list(CommandCall& c) { answer(c, workspace::list_entries(ws(c))); }
void workspace_open(CommandCall& c) { answer(c, workspace::open_repo(ws(c), *c.args.text("id"))); }

void workspace_link_folder(CommandCall& c) {
    GtkFolderPicker picker("Link a repository folder");
    // The namespace is needed: this body has the same name as the function it calls. The picker is
    // a local object and lives until the answer has been sent.
    answer(c, workspace::workspace_link_folder(ws(c), picker));
}

void workspace_locate(CommandCall& c) {
    GtkFolderPicker picker("Locate the repository folder");
    answer(c, workspace::workspace_locate(ws(c), picker, *c.args.text("id")));
}

void workspace_rename(CommandCall& c) {
    answer(c, workspace::rename_repo(ws(c), *c.args.text("id"), *c.args.text("name")));
}

void workspace_remove(CommandCall& c) {
    // The flag decides about the files on disk, so it is taken from the page and has no default
    // here.
    answer_null(c, workspace::remove_repo(ws(c), *c.args.text("id"), *c.args.flag("deleteFiles")));
}

void workspace_repo_summary(CommandCall& c) { answer(c, workspace::workspace_repo_summary(ws(c), *c.args.text("id"))); }

}  // namespace app::commands
