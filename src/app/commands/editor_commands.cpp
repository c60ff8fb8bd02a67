/*
 * Connects the page's file and folder commands to the editor functions, which work against the
 * shared workspace state. Arguments are dereferenced without a test, so they must have been
 * checked before a body runs.
 */
#include "app/commands/bodies.h"
#include "util/json_text.h"
#include "editor/commands.h"
#include "framework/app.h"
#include "workspace/state.h"

namespace app::commands {

namespace {
// The workspace state must be registered with the app before any of these commands runs.
workspace::WorkspaceState& ws(CommandCall& c) { return *c.app.state<workspace::WorkspaceState>(); }

// The reply takes JSON text, so the string is quoted and escaped first; sent raw, a file's
// contents would not parse.
void answer_text(CommandCall& c, const util::Expected<std::string, shell::CommandError>& r) {
    if (!r) return fail_command_error(*c.reply, r.error());
    c.reply->ok(util::json_string(*r));
}
}  // namespace

void open_folder(CommandCall& c) { answer_text(c, editor::open_folder(ws(c), *c.args.text("folderPath"))); }

void get_file_content(CommandCall& c) {
    auto text = editor::get_file_content(ws(c), *c.args.text("filePath"));
    if (!text) return c.reply->err_text("UnsupportedFileType");
    c.reply->ok(util::json_string(*text));
}

void read_file_base64(CommandCall& c) { answer_text(c, editor::read_file_base64(ws(c), *c.args.text("filePath"))); }

void write_file(CommandCall& c) {
    answer_text(c, editor::write_file(ws(c), *c.args.text("filePath"), *c.args.text("content")));
}

void remove_file(CommandCall& c) { answer_text(c, editor::remove_file(ws(c), *c.args.text("filePath"))); }

void remove_folder(CommandCall& c) { answer_text(c, editor::remove_folder(ws(c), *c.args.text("folderPath"))); }

}  // namespace app::commands
