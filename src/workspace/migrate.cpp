/*
 * Moves repository folders from the application-data folder into a profile's `repos` and registers
 * them there. The registry is loaded once, grows by one entry per moved folder and is saved once
 * at the end; the marker is written after that. `read_origin_remote` supplies each entry's remote
 * from the moved folder's Git configuration. A folder that can't be moved is logged and left where
 * it was, and the rest go on.
 */
#include "workspace/migrate.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "sys/atomic_file.h"
#include "sys/dir_stream.h"
#include "sys/read_file.h"
#include "util/limits.h"
#include "workspace/path_checks.h"
#include "log/log.h"
#include "workspace/names.h"
#include "workspace/registry.h"
#include "workspace/text.h"
#include "util/uuid.h"
#include "util/utf8.h"

namespace workspace {

namespace {

constexpr std::string_view kMigrateTarget = "vorel_lib::workspace::migrate";
constexpr std::string_view kWorkspaceTarget = "vorel_lib::workspace";

// Sorted, because readdir's order is arbitrary and the order decides who gets a suffix: "App"
// comes before "app", so they become "app" and "app-2". A folder that can't be opened gives an
// empty list.
std::vector<std::string> sorted_entry_names(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    auto d = sys::open_dir_stream(dir);
    if (!d) return names;
    while (dirent* e = ::readdir(d->get())) {
        std::string_view n = e->d_name;
        if (n != "." && n != "..") names.emplace_back(n);
    }
    // std::string compares as unsigned bytes through char_traits<char>::compare (memcmp).
    std::sort(names.begin(), names.end());
    return names;
}

// A folder named by a UUID says nothing to a user, so only its first eight characters are kept:
// "3f2a9c1e-..." shows as "Untitled project 3f2a9c1e".
std::string display_name_for(const std::string& folder_name) {
    if (util::Uuid::parse(folder_name).has_value()) return "Untitled project " + folder_name.substr(0, 8);
    return folder_name;
}

}  // namespace

std::optional<Remote> read_origin_remote(const std::filesystem::path& git_config_file) {
    // A file that is unreadable, over the size limit or not UTF-8 counts as having no origin.
    auto read = sys::read_regular_file(git_config_file, util::limits::kGitConfigMaxBytes);
    if (!read || !util::is_valid_utf8(*read)) return std::nullopt;
    const std::string content = std::move(read).value();

    bool in_origin = false;
    size_t pos = 0;
    while (pos <= content.size()) {
        size_t end = content.find('\n', pos);
        if (end == std::string::npos) end = content.size();
        std::string_view line(content.data() + pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        line = text::trim_white_space(line);
        if (line.empty()) {
            if (end == content.size()) break;
            continue;
        }
        if (line.front() == '[') {
            // Each section header sets this anew, so `url` lines of other remotes are passed over.
            in_origin = line == "[remote \"origin\"]";
        } else if (in_origin && line.substr(0, 3) == "url") {
            // For "url = X" the rest is "= X", and X goes to the parser. The first such line in
            // the section decides, even when its address doesn't parse.
            std::string_view rest = text::trim_white_space(line.substr(3));
            if (rest.empty() || rest.front() != '=') return std::nullopt;
            return parse_remote_url(text::trim_white_space(rest.substr(1)));
        }
        if (end == content.size()) break;
    }
    return std::nullopt;
}

void migrate_legacy_repos(const std::filesystem::path& app_data_dir, const std::filesystem::path& profile_dir,
                          std::string_view profile_key) {
    Registry registry = load_registry(profile_dir);
    size_t moved = 0;

    for (const std::string& name : sorted_entry_names(app_data_dir)) {
        if (!util::is_valid_utf8(name)) continue;
        const auto source = app_data_dir / name;
        struct stat st {};
        // lstat doesn't follow links, so a linked folder is never moved.
        if (::lstat(source.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
        // `profiles` holds the new layout, including the destination of this move.
        if (name == "profiles") continue;
        // Any kind of `.git` entry will do, a file as well as a folder.
        if (::lstat((source / ".git").c_str(), &st) != 0) continue;

        const std::string display = display_name_for(name);
        const std::string slug = slugify_unique(profile_dir, registry.repos, display);
        const auto destination = profile_dir / "repos" / slug;

        std::error_code ec;
        // rename doesn't create missing parents, so `repos` must exist first.
        std::filesystem::create_directories(profile_dir / "repos", ec);
        if (!ec) std::filesystem::rename(source, destination, ec);
        if (ec) {
            vlog::error(kMigrateTarget, "Couldn't move {} into the workspace: {}", name,
                        util::os_error_text(ec));
            continue;
        }
        vlog::debug(kMigrateTarget, "Migrated {} to {}", name, slug);

        // Read from the destination, since the source path no longer exists after the rename.
        auto remote = read_origin_remote(destination / ".git" / "config");
        // Added at once, so that the next folder's slug is checked against this one too.
        registry.repos.push_back(new_workspace_repo(display, Location::managed(slug), std::move(remote)));
        ++moved;
    }

    // Only a failed save holds the marker back. It is also written when there was nothing to move.
    bool write_marker = true;
    if (moved > 0) {
        if (auto saved = save_workspace_file(profile_dir, registry); !saved) {
            vlog::error(kMigrateTarget, "Couldn't register migrated repos: {}",
                        saved.error().display());
            write_marker = false;
        }
    }
    if (write_marker) {
        const auto profiles = app_data_dir / "profiles";
        std::error_code ec;
        // `profiles` may not exist yet when no folder was moved.
        std::filesystem::create_directories(profiles, ec);
        if (ec) {
            vlog::error(kMigrateTarget, "Couldn't write the migration marker: {}",
                        util::os_error_text(ec));
        } else if (auto w = sys::write_file_atomic(profiles / ".migrated", "1"); !w) {
            vlog::error(kMigrateTarget, "Couldn't write the migration marker: {}", w.error());
        }
    }
    if (moved > 0)
        vlog::debug(kWorkspaceTarget, "Migrated {} repos into profile {}", moved, profile_key);
}

}  // namespace workspace
