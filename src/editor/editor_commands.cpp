/*
 * Binds the command names the page uses to the functions of editor/commands.h. Each registration
 * gives a name, the state the command needs and the mapping from the page's arguments to a
 * struct's fields. The body fetches WorkspaceState from the services and passes the call on, so
 * results and errors come from the function called.
 */
#include "editor/editor_commands.h"

#include "command/table.h"
#include "editor/commands.h"
#include "workspace/workspace_commands.h"

namespace editor {

namespace {

using command::arg;
using workspace::WorkspaceState;

// The page's argument names are tied to these fields only by the arg() calls below, so renaming a
// field leaves what the page sends unchanged.
struct FileArgs {
    std::string file_path;
};
struct FolderArgs {
    std::string folder_path;
};
struct WriteArgs {
    std::string file_path;
    std::string content;
};

}  // namespace

void add_editor_commands(command::Table& t) {
    // Every command below lists this state, because each body asks the services for
    // WorkspaceState. A new command that does so should list it too.
    const auto ws = workspace::workspace_state();
    t.sync("open_folder", {ws}, {arg("folderPath", &FolderArgs::folder_path)}, [](command::Services& s, FolderArgs a) {
        return open_folder(s.state<WorkspaceState>(), a.folder_path);
    });
    // Every refusal of the file is the one text "UnsupportedFileType"; a failure of the
    // system is the Workspace error that says so.
    t.sync("get_file_content", {ws}, {arg("filePath", &FileArgs::file_path)},
           [](command::Services& s, FileArgs a) { return get_file_text(s.state<WorkspaceState>(), a.file_path); })
        .throws_as([](const std::string&) { return std::string("UnsupportedFileType"); });
    t.sync("get_file_size", {ws}, {arg("filePath", &FileArgs::file_path)}, [](command::Services& s, FileArgs a) {
        return get_file_size(s.state<WorkspaceState>(), a.file_path);
    });
    t.sync("read_file_base64", {ws}, {arg("filePath", &FileArgs::file_path)}, [](command::Services& s, FileArgs a) {
        return read_file_base64(s.state<WorkspaceState>(), a.file_path);
    });
    t.sync("write_file", {ws}, {arg("filePath", &WriteArgs::file_path), arg("content", &WriteArgs::content)},
           [](command::Services& s, WriteArgs a) { return write_file(s.state<WorkspaceState>(), a.file_path, a.content); });
    t.sync("remove_file", {ws}, {arg("filePath", &FileArgs::file_path)}, [](command::Services& s, FileArgs a) {
        return remove_file(s.state<WorkspaceState>(), a.file_path);
    });
    t.sync("remove_folder", {ws}, {arg("folderPath", &FolderArgs::folder_path)}, [](command::Services& s, FolderArgs a) {
        return remove_folder(s.state<WorkspaceState>(), a.folder_path);
    });
}

}  // namespace editor
