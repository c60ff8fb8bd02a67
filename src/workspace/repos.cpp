/*
 * Runs the commands on workspace entries along one path: open_profile_registry gives the locked
 * state, the profile's folder and its registry, an entry is found or changed there,
 * save_workspace_file writes the registry back, and a view is the usual answer. open_repo,
 * locate_repo and remove_repo also keep the state's open repository in step with the entry. The
 * two dialog commands run the picker first and hand its folder to locate_repo or link_folder.
 */
#include "workspace/repos.h"

#include <sys/stat.h>

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "workspace/path_checks.h"
#include "util/json_encode.h"
#include "log/log.h"
#include "workspace/names.h"
#include "workspace/registry.h"
#include "workspace/text.h"
#include "util/rfc3339.h"
#include "util/os_error.h"
#include "util/utf8.h"
#include "sys/remove_tree.h"

namespace workspace {

namespace {

using command::CommandError;

// Ids are compared exactly and the first match wins. The pointer aims into registry.repos, so it
// must not be used after the vector grows or shrinks; null means no entry has the id.
WorkspaceRepo* find_entry(Registry& registry, std::string_view id) {
    for (auto& e : registry.repos)
        if (e.id == id) return &e;
    return nullptr;
}

CommandError not_a_folder(const std::filesystem::path& folder) {
    return CommandError::workspace(fmt::format("{} is not a folder", util::path_text_lossy(folder)));
}

}  // namespace

std::string to_json(const RepoOpenInfo& info) { return util::jenc::to_text(info); }

std::optional<PickedFolder> pick_folder(FolderPicker& picker) {
    auto chosen = picker.pick();
    if (!chosen) return std::nullopt;
    vlog::debug("vorel_lib::workspace::commands", "No bookmark for {}: {}",
                util::path_text_lossy(*chosen), "Bookmarks are not used on this platform");
    return PickedFolder{std::move(*chosen), std::nullopt};
}


util::Expected<std::vector<WorkspaceEntryView>, CommandError> list_entries(WorkspaceState& state) {
    auto profile = open_profile_registry(state);
    if (!profile) return util::unexpected(profile.error());
    auto& [s, dir, registry] = *profile;
    // Holds the lower-cased name beside the view, so the conversion is done once per entry and not
    // in each comparison of the sort.
    struct Keyed {
        WorkspaceEntryView view;
        std::string lower_name;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(registry.repos.size());
    for (const auto& e : registry.repos) keyed.push_back({entry_view(dir, e), text::to_lower(e.name)});
    // Latest last_opened_at first; equal times fall back to the lower-cased name, so "beta" and
    // "Alpha" with the same time come out as Alpha, beta. Entries equal in both keep their
    // registry order.
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
        if (a.view.repo.last_opened_at != b.view.repo.last_opened_at)
            return a.view.repo.last_opened_at > b.view.repo.last_opened_at;
        return a.lower_name < b.lower_name;
    });
    std::vector<WorkspaceEntryView> out;
    out.reserve(keyed.size());
    for (auto& k : keyed) out.push_back(std::move(k.view));
    return out;
}

util::Expected<RepoOpenInfo, CommandError> open_repo(WorkspaceState& state, std::string_view id) {
    auto profile = open_profile_registry(state);
    if (!profile) return util::unexpected(profile.error());
    auto& [s, dir, registry] = *profile;
    WorkspaceRepo* entry = find_entry(registry, id);
    if (!entry) return util::unexpected(CommandError::repo_not_found(std::string(id)));
    const auto folder = resolve_repo_path(dir, *entry);
    if (!fs::is_existing_directory(folder)) return util::unexpected(CommandError::repo_missing(entry->name));

    entry->last_opened_at = registry_time(util::Timestamp::now());
    // Copied after the stamp, so the answer shows the new time, and moved into the view later
    // without emptying the registry's entry.
    WorkspaceRepo opened = *entry;
    if (auto saved = save_workspace_file(dir, registry); !saved) return util::unexpected(saved.error());

    std::error_code ec;
    // canonical fails when the folder can't be resolved, for instance because it has just
    // vanished; the path as resolved from the entry then serves as root.
    auto root = std::filesystem::canonical(folder, ec);
    if (ec) root = folder;
    auto runner = detect_runner(folder);
    RepoOpenInfo info;
    // A folder without a known marker still opens: the detection error is dropped and Monorepo
    // takes its place.
    info.runner = runner ? *runner : Runner::Monorepo;
    info.is_brelmont_project = fs::is_existing_directory(folder / ".brm");
    info.entry = WorkspaceEntryView{std::move(opened), util::path_text_lossy(folder), false};
    // Set only after the save has succeeded, so a failed open leaves the earlier open repository
    // in place.
    s->profile->open = OpenRepository{std::string(id), std::move(root)};
    return info;
}

util::Expected<WorkspaceEntryView, CommandError> link_folder(WorkspaceState& state, const std::filesystem::path& folder,
                                                             std::optional<std::string> bookmark) {
    if (!fs::is_existing_directory(folder)) return util::unexpected(not_a_folder(folder));
    const std::string path_text = util::path_text_lossy(folder);
    auto profile = open_profile_registry(state);
    if (!profile) return util::unexpected(profile.error());
    auto& [s, dir, registry] = *profile;

    // Linking the same folder again answers with the existing entry, its id and name unchanged.
    // The match is on the exact path text, and managed entries are passed over.
    for (auto& e : registry.repos) {
        auto* linked = std::get_if<Location::Linked>(&e.location.value);
        if (!linked || linked->path != path_text) continue;
        // A call without a bookmark keeps the one already stored.
        if (bookmark) linked->bookmark = std::move(bookmark);
        if (auto saved = save_workspace_file(dir, registry); !saved) return util::unexpected(saved.error());
        return entry_view(dir, e);
    }

    // std::filesystem gives "a" for "/x/a/" too, where the folder's final name is meant.
    std::filesystem::path trimmed = folder;
    // A trailing separator leaves the path without a file name: "/x/a/" is cut to "/x/a", which
    // gives the candidate "a". The root "/" has no relative part, stays as it is and offers its
    // whole text as candidate.
    if (!trimmed.has_filename() && trimmed.has_relative_path()) trimmed = trimmed.parent_path();
    std::string candidate = trimmed.has_filename() && trimmed.filename() != ".." && trimmed.filename() != "."
                                ? util::path_text_lossy(trimmed.filename())
                                : path_text;
    auto valid = validate_project_name(candidate);
    // A candidate that fails the name check does not stop the link; the entry is called "Folder"
    // instead.
    std::string name = valid ? std::move(valid).value() : std::string("Folder");
    registry.repos.push_back(new_workspace_repo(std::move(name), Location::linked(path_text, std::move(bookmark)),
                                                std::nullopt));
    if (auto saved = save_workspace_file(dir, registry); !saved) return util::unexpected(saved.error());
    return entry_view(dir, registry.repos.back());
}

util::Expected<WorkspaceEntryView, CommandError> locate_repo(WorkspaceState& state, std::string_view id,
                                                             const std::filesystem::path& folder,
                                                             std::optional<std::string> bookmark) {
    if (!fs::is_existing_directory(folder)) return util::unexpected(not_a_folder(folder));
    auto profile = open_profile_registry(state);
    if (!profile) return util::unexpected(profile.error());
    auto& [s, dir, registry] = *profile;
    WorkspaceRepo* entry = find_entry(registry, id);
    if (!entry) return util::unexpected(CommandError::repo_not_found(std::string(id)));
    // Any earlier location is replaced, so a managed entry becomes a linked one and remove_repo
    // will then refuse to delete its files. Id and name stay.
    entry->location = Location::linked(util::path_text_lossy(folder), std::move(bookmark));
    if (auto saved = save_workspace_file(dir, registry); !saved) return util::unexpected(saved.error());
    // The open record holds the root of the former folder, so it is closed once the new location
    // is saved.
    if (s->profile->open && s->profile->open->id == id) s->profile->open.reset();
    return entry_view(dir, *entry);
}

// Cancelling is a success with an empty optional, kept apart from a failure. The id is looked up
// after the dialog, so an unknown one is reported only once a folder has been picked.
util::Expected<std::optional<WorkspaceEntryView>, CommandError> workspace_locate(WorkspaceState& state,
                                                                                 FolderPicker& picker,
                                                                                 std::string_view id) {
    auto picked = pick_folder(picker);
    if (!picked) return std::optional<WorkspaceEntryView>{};
    auto view = locate_repo(state, id, picked->path, std::move(picked->bookmark));
    if (!view) return util::unexpected(view.error());
    return std::optional<WorkspaceEntryView>(std::move(view).value());
}

util::Expected<std::optional<WorkspaceEntryView>, CommandError> workspace_link_folder(WorkspaceState& state,
                                                                                      FolderPicker& picker) {
    auto picked = pick_folder(picker);
    if (!picked) return std::optional<WorkspaceEntryView>{};
    auto view = link_folder(state, picked->path, std::move(picked->bookmark));
    if (!view) return util::unexpected(view.error());
    return std::optional<WorkspaceEntryView>(std::move(view).value());
}

// The name is checked before the registry is opened, and the validator's returned text is stored,
// not the argument. No folder on disk is renamed.
util::Expected<WorkspaceEntryView, CommandError> rename_repo(WorkspaceState& state, std::string_view id,
                                                             std::string_view name) {
    auto valid = validate_project_name(name);
    if (!valid) return util::unexpected(valid.error());
    auto profile = open_profile_registry(state);
    if (!profile) return util::unexpected(profile.error());
    auto& [s, dir, registry] = *profile;
    WorkspaceRepo* entry = find_entry(registry, id);
    if (!entry) return util::unexpected(CommandError::repo_not_found(std::string(id)));
    entry->name = std::move(valid).value();
    if (auto saved = save_workspace_file(dir, registry); !saved) return util::unexpected(saved.error());
    return entry_view(dir, *entry);
}

util::Expected<void, CommandError> remove_repo(WorkspaceState& state, std::string_view id, bool delete_files) {
    auto profile = open_profile_registry(state);
    if (!profile) return util::unexpected(profile.error());
    auto& [s, dir, registry] = *profile;
    WorkspaceRepo* entry = find_entry(registry, id);
    if (!entry) return util::unexpected(CommandError::repo_not_found(std::string(id)));

    // Files go first: a failed deletion returns before the entry is dropped, so it stays listed
    // and the removal can be tried again.
    if (delete_files) {
        const auto* managed = entry->location.as_managed();
        if (!managed)
            return util::unexpected(CommandError::workspace(
                "Only projects Vorel created can be deleted from disk. Remove it from the list instead."));
        const auto folder = managed_repo_path(dir, managed->slug);
        struct stat st {};
        // The path is built from the stored slug, so it must lie below the profile's `repos`
        // before anything is deleted. When either test fails the disk is left alone and the entry
        // is still removed.
        if (fs::lies_below(folder, dir / "repos") && ::stat(folder.c_str(), &st) == 0) {
            if (auto removed = sys::remove_tree(folder); !removed)
                return util::unexpected(CommandError::workspace(
                    fmt::format("Couldn't delete {}: {}", entry->name, util::os_error_text(removed.error()))));
        }
    }
    if (s->profile->open && s->profile->open->id == id) s->profile->open.reset();
    const std::string wanted(id);
    std::erase_if(registry.repos, [&](const WorkspaceRepo& e) { return e.id == wanted; });
    return save_workspace_file(dir, registry);
}

// Gives the path without checking that it exists. The lock is released on return, so the caller
// can do slow work on the folder without blocking other commands.
util::Expected<std::filesystem::path, CommandError> repo_folder_by_id(WorkspaceState& state, std::string_view id) {
    auto profile = open_profile_registry(state);
    if (!profile) return util::unexpected(profile.error());
    auto& [s, dir, registry] = *profile;
    const WorkspaceRepo* entry = find_entry(registry, id);
    if (!entry) return util::unexpected(CommandError::repo_not_found(std::string(id)));
    return resolve_repo_path(dir, *entry);
}

}  // namespace workspace
