#include "editor/editor_commands.h"

#include "command/table.h"
#include "editor/commands.h"
#include "workspace/workspace_commands.h"

namespace editor {

namespace {

using command::arg;
using workspace::WorkspaceState;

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
    const auto ws = workspace::workspace_state();
    t.sync("open_folder", {ws}, {arg("folderPath", &FolderArgs::folder_path)}, [](command::Services& s, FolderArgs a) {
        return open_folder(s.state<WorkspaceState>(), a.folder_path);
    });
    // Every failure of this command is the one text "UnsupportedFileType".
    t.sync("get_file_content", {ws}, {arg("filePath", &FileArgs::file_path)},
           [](command::Services& s, FileArgs a) -> util::Expected<command::TextAnswer, std::string> {
               auto text = get_file_text(s.state<WorkspaceState>(), a.file_path);
               if (!text) return util::unexpected(std::string("UnsupportedFileType"));
               return std::move(*text);
           })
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
