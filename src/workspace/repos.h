// The workspace entry commands: list, open, locate, link (with an injected folder
// picker), rename, remove and the repository summary's lookup. Each takes decoded
// arguments and the WorkspaceState, and holds its lock for its whole run.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "command/command_error.h"
#include "util/expected.h"
#include "workspace/records.h"
#include "workspace/runner.h"
#include "workspace/state.h"

namespace workspace {

struct RepoOpenInfo {
    WorkspaceEntryView entry;
    Runner runner = Runner::Monorepo;
    bool is_brelmont_project = false;
};

template <class F>
void visit_fields(RepoOpenInfo& i, F&& f) {
    f("entry", i.entry);
    f("runner", i.runner);
    f("is_brelmont_project", i.is_brelmont_project);
}
std::string to_json(const RepoOpenInfo& info);

// The native folder dialog; the real one is a GTK chooser, tests use a double.
class FolderPicker {
public:
    virtual ~FolderPicker() = default;
    // The chosen folder, or nothing when the user cancels. Blocks until the dialog closes.
    virtual std::optional<std::filesystem::path> pick() = 0;
};

struct PickedFolder {
    std::filesystem::path path;
    std::optional<std::string> bookmark;  // never made on this platform
};

std::optional<PickedFolder> pick_folder(FolderPicker& picker);

// `workspace_list`
util::Expected<std::vector<WorkspaceEntryView>, command::CommandError> list_entries(WorkspaceState& state);
// `workspace_open`
util::Expected<RepoOpenInfo, command::CommandError> open_repo(WorkspaceState& state, std::string_view id);

util::Expected<WorkspaceEntryView, command::CommandError> locate_repo(WorkspaceState& state, std::string_view id,
                                                                    const std::filesystem::path& folder,
                                                                    std::optional<std::string> bookmark);
util::Expected<WorkspaceEntryView, command::CommandError> link_folder(WorkspaceState& state,
                                                                    const std::filesystem::path& folder,
                                                                    std::optional<std::string> bookmark);

// `workspace_locate` and `workspace_link_folder`: the dialog first, without the lock;
// nothing (answered as null) when it is cancelled.
util::Expected<std::optional<WorkspaceEntryView>, command::CommandError> workspace_locate(WorkspaceState& state,
                                                                                        FolderPicker& picker,
                                                                                        std::string_view id);
util::Expected<std::optional<WorkspaceEntryView>, command::CommandError> workspace_link_folder(WorkspaceState& state,
                                                                                             FolderPicker& picker);

// `workspace_rename`
util::Expected<WorkspaceEntryView, command::CommandError> rename_repo(WorkspaceState& state, std::string_view id,
                                                                    std::string_view name);
// `workspace_remove`
util::Expected<void, command::CommandError> remove_repo(WorkspaceState& state, std::string_view id, bool delete_files);

// The summary's lookup: the entry's folder.
util::Expected<std::filesystem::path, command::CommandError> repo_folder_by_id(WorkspaceState& state,
                                                                             std::string_view id);

}  // namespace workspace
