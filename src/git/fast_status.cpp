#include "git/fast_status.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "git/filter_driver.h"
#include "git/handles.h"
#include "git/ignored_folders.h"
#include "git/index_file.h"
#include "git/staged_changes.h"
#include "git/worktree_scan.h"
#include "git/kept_per_repository.h"
#include "runtime/runtime.h"
#include "sys/unique_fd.h"

namespace git {

namespace {

constexpr unsigned kTreeFlags = GIT_STATUS_OPT_INCLUDE_UNTRACKED | GIT_STATUS_OPT_INCLUDE_IGNORED |
                                GIT_STATUS_OPT_EXCLUDE_SUBMODULES | GIT_STATUS_OPT_RECURSE_UNTRACKED_DIRS;
constexpr unsigned kSummaryFlags = GIT_STATUS_OPT_INCLUDE_UNTRACKED | GIT_STATUS_OPT_EXCLUDE_SUBMODULES;
constexpr int kAttempts = 12;       // scans of a tree that keeps changing, before the library's walk
constexpr size_t kKeptIndexes = 8;         // repositories whose index stays in memory
constexpr size_t kKeptEntries = 2000000;   // and their entries in all
// Untracked names judged one by one here; a tree with more of them (a large folder
// nobody ignores) is walked faster by the library.
constexpr size_t kUntrackedNames = 5000;

// What identifies one version of a file on disk.
struct Stamp {
    bool exists = false;
    ino_t ino = 0;
    off_t size = 0;
    timespec mtime{};
    timespec ctime{};
    bool operator==(const Stamp& o) const {
        return exists == o.exists && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
               mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec;
    }
};

Stamp stamp_of(const std::string& path) {
    struct stat st;
    Stamp s;
    if (::stat(path.c_str(), &st) != 0) return s;
    s.exists = true;
    s.ino = st.st_ino;
    s.size = st.st_size;
    s.mtime = st.st_mtim;
    s.ctime = st.st_ctim;
    return s;
}

// One repository's index, kept open between calls, with what is derived from it.
struct Kept {
    std::string key;  // the index file's path
    bool loaded = false;
    bool refused = false;  // the file at `stamp` is one this reader leaves to the library
    Stamp stamp;
    index_file::IndexFile file;  // its rows, their ids and the cached tree ids
    std::vector<scan::Folder> folders;
    // The HEAD-to-index part for `tree` (unborn: no tree), valid for this index.
    bool head_known = false;
    bool head_unborn = false;
    git_oid head_tree{};
    BitsList head_part;
};

// Each repository's index, kept while it is not in use.
auto& kept_indexes() {
    static const auto weight = [](const Kept& k) { return k.file.rows.size(); };
    static KeptPerRepository<Kept, decltype(weight)> kept(kKeptIndexes, kKeptEntries, weight);
    return kept;
}

void spawn_helper(std::function<void()> fn) { runtime::Runtime::instance().spawn_blocking(std::move(fn)); }

// Brings the kept index up to the file on disk; false when this reader cannot take
// it (the library then reads it, and answers its own error if it is damaged).
bool refresh(Kept& k) {
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        Stamp before = stamp_of(k.key);
        if (k.loaded && before == k.stamp) return !k.refused;
        k.loaded = false;
        k.refused = false;
        k.head_known = false;
        k.folders.clear();
        if (!before.exists) {
            // No index yet (a repository just made): nothing is tracked.
            if (errno != ENOENT) return false;
            k.file = {};
        } else if (index_file::read(k.key, k.file, spawn_helper) != index_file::Outcome::Read) {
            k.file = {};
            if (!(stamp_of(k.key) == before)) continue;  // replaced while being read
            // Remembered, so that the next call does not read it again for nothing.
            k.stamp = before;
            k.loaded = k.refused = true;
            return false;
        }
        if (!(stamp_of(k.key) == before)) continue;  // written while being read
        k.stamp = before;
        k.folders = scan::plan_folders(k.file.rows);
        k.loaded = true;
        return true;
    }
    return false;
}

struct Settings {
    bool supported = true;
    bool trust_mode = true;
    bool trust_ctime = true;
    std::vector<std::string> drivers;  // the filter drivers the configuration defines
};

bool config_bool(git_config* cfg, const char* name, bool fallback) {
    int v = 0;
    if (git_config_get_bool(&v, cfg, name) == 0) return v != 0;
    git_error_clear();
    return fallback;
}

Settings settings_of(git_repository* repo) {
    Settings s;
    Config cfg;
    if (git_repository_config_snapshot(out(cfg), repo) < 0) {
        git_error_clear();
        s.supported = false;
        return s;
    }
    s.trust_mode = config_bool(cfg.get(), "core.filemode", true);
    s.trust_ctime = config_bool(cfg.get(), "core.trustctime", true);
    // Names compared without case, links stored as files, stat data ignored and
    // recomposed names all change what a match is: the library's walk handles them.
    if (config_bool(cfg.get(), "core.ignorecase", false) || !config_bool(cfg.get(), "core.symlinks", true) ||
        config_bool(cfg.get(), "core.ignorestat", false) || config_bool(cfg.get(), "core.precomposeunicode", false))
        s.supported = false;
    s.drivers = filter_driver_names(cfg.get());
    return s;
}

// HEAD's tree: false on a failure other than an unborn or missing HEAD.
bool head_tree_id(git_repository* repo, bool& unborn, git_oid& tree_id) {
    Reference head;
    int rc = git_repository_head(out(head), repo);
    if (rc == GIT_ENOTFOUND || rc == GIT_EUNBORNBRANCH) {
        git_error_clear();
        unborn = true;
        return true;
    }
    if (rc < 0) {
        git_error_clear();
        return false;
    }
    Object tree;
    if (git_reference_peel(out(tree), head.get(), GIT_OBJECT_TREE) < 0) {
        git_error_clear();
        return false;
    }
    unborn = false;
    git_oid_cpy(&tree_id, git_object_id(tree.get()));
    return true;
}

// The HEAD-to-index part, reused while HEAD's tree and the index are unchanged.
bool head_part(git_repository* repo, Kept& k, bool unborn, const git_oid& tree_id) {
    if (k.head_known && k.head_unborn == unborn && (unborn || git_oid_equal(&k.head_tree, &tree_id))) return true;
    Tree tree;
    if (!unborn && git_tree_lookup(out(tree), repo, &tree_id) < 0) {
        git_error_clear();
        return false;
    }
    auto staged = staged_changes(repo, tree.get(), k.file);
    if (!staged) return false;
    k.head_part = std::move(*staged);
    k.head_known = true;
    k.head_unborn = unborn;
    if (!unborn) git_oid_cpy(&k.head_tree, &tree_id);
    return true;
}

enum class Step { Done, Raced, Unsupported };

// Confirms the scan's candidates on this thread.
class Confirm {
public:
    Confirm(git_repository* repo, int root_fd, const std::string& workdir, StatusMode mode,
            const std::vector<std::string>& drivers)
        : repo_(repo), root_fd_(root_fd), workdir_(workdir), mode_(mode), drivers_(drivers), above_(repo) {}

    Step tracked(const scan::Hit& h, const scan::Row& row, const index_file::Oid& indexed, BitsList& out) {
        switch (h.kind) {
            case scan::Kind::Modified: out.push_back({row.path, GIT_STATUS_WT_MODIFIED}); return Step::Done;
            case scan::Kind::TypeChange: out.push_back({row.path, GIT_STATUS_WT_TYPECHANGE}); return Step::Done;
            case scan::Kind::Deleted: out.push_back({row.path, GIT_STATUS_WT_DELETED}); return Step::Done;
            default: break;
        }
        git_oid id;
        if (h.new_mode & 2) {
            std::string target(PATH_MAX, '\0');
            ssize_t n = ::readlinkat(root_fd_, row.path.c_str(), target.data(), target.size());
            if (n < 0) return errno == ENOENT || errno == EINVAL ? Step::Raced : Step::Unsupported;
            if (git_odb_hash(&id, target.data(), static_cast<size_t>(n), GIT_OBJECT_BLOB) < 0) return fail();
        } else {
            // A filter driver's answer is git's to give: its program may be slow, and
            // the wait belongs to a run that can give its thread back.
            if (Step s = driver_filtered(row.path); s != Step::Done) return s;
            // Hashed through the path's content filters, as the index stores it.
            std::string full = workdir_ + row.path;
            if (git_repository_hashfile(&id, repo_, full.c_str(), GIT_OBJECT_BLOB, row.path.c_str()) < 0) {
                git_error_clear();
                return ::faccessat(root_fd_, row.path.c_str(), F_OK, AT_SYMLINK_NOFOLLOW) != 0 ? Step::Raced
                                                                                               : Step::Unsupported;
            }
        }
        if ((h.new_mode & 4) || std::memcmp(id.id, indexed.data(), indexed.size()) != 0)
            out.push_back({row.path, GIT_STATUS_WT_MODIFIED});
        return Step::Done;
    }

    // A name the index does not know, file or folder. `in_tracked` says that its
    // folder holds tracked files (it came from the scan, not from an untracked folder).
    Step fresh(const std::string& path, bool folder, BitsList& out, bool in_tracked = false) {
        if (++names_ > kUntrackedNames) return Step::Unsupported;
        int ignored = 0;
        if (git_ignore_path_is_ignored(&ignored, repo_, folder ? (path + "/").c_str() : path.c_str()) < 0) return fail();
        // Re-included by a negated pattern under an ignored folder: git ignores it all
        // the same, and tells how it lists it (git/ignored_folders.h).
        if (!ignored && in_tracked) {
            int above = above_.above(path);
            if (above != 0) return Step::Unsupported;
        }
        if (!folder) {
            if (ignored && mode_ == StatusMode::Summary) return Step::Done;
            // A new file in an ignored folder that holds tracked files is not listed at all.
            if (ignored && in_tracked) {
                bool parent_ignored = false;
                if (Step s = folder_ignored(path, parent_ignored); s != Step::Done) return s;
                if (parent_ignored) return Step::Done;
            }
            out.push_back({path, ignored ? GIT_STATUS_IGNORED : GIT_STATUS_WT_NEW});
            return Step::Done;
        }
        if (ignored) {
            if (mode_ == StatusMode::Tree) out.push_back({path + "/", GIT_STATUS_IGNORED});
            return Step::Done;
        }
        std::vector<scan::Name> names;
        bool repository = false;
        if (Step s = list(path, names, &repository); s != Step::Done) return s;
        if (mode_ == StatusMode::Summary || repository) {
            // Not entered: listed whole when it holds anything that is not ignored. In
            // the full listing, a repository inside that holds nothing else is ignored.
            bool found = false;
            Step s = holds_untracked(path, names, found);
            if (s == Step::Done && found) out.push_back({path + "/", GIT_STATUS_WT_NEW});
            if (s == Step::Done && !found && mode_ == StatusMode::Tree) out.push_back({path + "/", GIT_STATUS_IGNORED});
            return s;
        }
        for (const auto& n : names) {
            if (n.type == scan::Name::Other) return Step::Unsupported;
            if (Step s = fresh(path + "/" + n.name, n.type == scan::Name::Folder, out); s != Step::Done) return s;
        }
        return Step::Done;
    }

private:
    // Unsupported when the path's `filter` attribute names a configured driver.
    Step driver_filtered(const std::string& path) {
        if (drivers_.empty()) return Step::Done;
        const char* value = nullptr;
        if (git_attr_get(&value, repo_, 0, path.c_str(), "filter") < 0) return fail();
        if (git_attr_value(value) != GIT_ATTR_VALUE_STRING) return Step::Done;
        return std::find(drivers_.begin(), drivers_.end(), value) == drivers_.end() ? Step::Done : Step::Unsupported;
    }

    Step folder_ignored(const std::string& path, bool& ignored) {
        size_t slash = path.rfind('/');
        if (slash == std::string::npos) return Step::Done;
        std::string dir = path.substr(0, slash + 1);
        if (dir != last_dir_) {
            int ign = 0;
            if (git_ignore_path_is_ignored(&ign, repo_, dir.c_str()) < 0) return fail();
            last_dir_ = dir;
            last_dir_ignored_ = ign != 0;
        }
        ignored = last_dir_ignored_;
        return Step::Done;
    }

    Step fail() {
        git_error_clear();
        return Step::Unsupported;
    }

    // The names in an untracked folder. Names spelled .git in any case are never
    // listed; `repository` tells whether the folder holds exactly ".git".
    Step list(const std::string& path, std::vector<scan::Name>& names, bool* repository = nullptr) {
        if (!scan::list_folder(root_fd_, path, names)) return errno == ENOENT || errno == ENOTDIR ? Step::Raced : Step::Unsupported;
        if (repository)
            *repository = std::any_of(names.begin(), names.end(), [](const scan::Name& n) { return n.name == ".git"; });
        std::erase_if(names, [](const scan::Name& n) { return n.name.size() == 4 && strncasecmp(n.name.c_str(), ".git", 4) == 0; });
        return Step::Done;
    }

    // Whether an untracked folder holds anything that is not ignored.
    Step holds_untracked(const std::string& path, const std::vector<scan::Name>& names, bool& found) {
        for (const auto& n : names) {
            if (n.type == scan::Name::Other || ++names_ > kUntrackedNames) return Step::Unsupported;
            std::string child = path + "/" + n.name;
            bool folder = n.type == scan::Name::Folder;
            int ignored = 0;
            if (git_ignore_path_is_ignored(&ignored, repo_, folder ? (child + "/").c_str() : child.c_str()) < 0)
                return fail();
            if (ignored) continue;
            if (!folder) {
                found = true;
                return Step::Done;
            }
            std::vector<scan::Name> inner;
            if (Step s = list(child, inner); s != Step::Done) return s;
            if (Step s = holds_untracked(child, inner, found); s != Step::Done || found) return s;
        }
        return Step::Done;
    }

    git_repository* repo_;
    int root_fd_;
    std::string workdir_;
    StatusMode mode_;
    const std::vector<std::string>& drivers_;
    IgnoredFolders above_;
    std::string last_dir_;
    bool last_dir_ignored_ = false;
    size_t names_ = 0;
};

BitsList merge(const BitsList& head, BitsList work) {
    std::sort(work.begin(), work.end(), [](const PathBits& a, const PathBits& b) { return a.path < b.path; });
    BitsList all;
    all.reserve(head.size() + work.size());
    size_t i = 0, j = 0;
    while (i < head.size() || j < work.size()) {
        if (j == work.size() || (i < head.size() && head[i].path < work[j].path))
            all.push_back(head[i++]);
        else if (i == head.size() || work[j].path < head[i].path)
            all.push_back(std::move(work[j++]));
        else {
            all.push_back({head[i].path, head[i].bits | work[j].bits});
            ++i;
            ++j;
        }
    }
    return all;
}

struct GiveBack {
    std::unique_ptr<Kept>& k;
    ~GiveBack() {
        if (k) kept_indexes().give_back(std::move(k));
    }
};

unsigned scan_threads() { return std::clamp(std::thread::hardware_concurrency(), 1u, 8u); }

}  // namespace

std::optional<BitsList> quick_status(git_repository* repo, StatusMode mode) {
    if (git_repository_is_bare(repo)) return std::nullopt;
    const char* wd = git_repository_workdir(repo);
    if (!wd) return std::nullopt;
    Settings settings = settings_of(repo);
    if (!settings.supported) return std::nullopt;
    std::string workdir = wd;
    auto kept = kept_indexes().take(std::string(git_repository_path(repo)) + "index");
    GiveBack keep{kept};
    static const bool nanoseconds = (git_libgit2_features() & GIT_FEATURE_NSEC) != 0;

    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (!refresh(*kept)) return std::nullopt;
        bool unborn = false;
        git_oid tree_id{};
        if (!head_tree_id(repo, unborn, tree_id) || !head_part(repo, *kept, unborn, tree_id)) return std::nullopt;
        const Stamp used = kept->stamp;

        sys::UniqueFd root(::open(workdir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!root) return std::nullopt;
        scan::Rules rules;
        rules.trust_mode = settings.trust_mode;
        rules.trust_ctime = settings.trust_ctime;
        rules.nanoseconds = nanoseconds;
        rules.index_stamped = used.exists && used.mtime.tv_sec != 0;
        rules.index_mtime_s = static_cast<int32_t>(used.mtime.tv_sec);
        rules.index_mtime_ns = static_cast<uint32_t>(used.mtime.tv_nsec);
        scan::Outcome scanned = scan::compare(root.get(), kept->file.rows, kept->folders, rules, scan_threads());
        if (scanned.unsupported) return std::nullopt;

        Confirm confirm(repo, root.get(), workdir, mode, settings.drivers);
        BitsList work;
        Step step = scanned.raced ? Step::Raced : Step::Done;
        for (const auto& h : scanned.hits) {
            if (step != Step::Done) break;
            if (h.kind == scan::Kind::New || h.kind == scan::Kind::NewFolder)
                step = confirm.fresh(h.path, h.kind == scan::Kind::NewFolder, work, true);
            else
                step = confirm.tracked(h, kept->file.rows[h.row], kept->file.ids[h.row], work);
        }
        if (step == Step::Unsupported) return std::nullopt;
        // The index or HEAD moved during the scan: the parts would not belong together.
        bool again_unborn = false;
        git_oid again_tree{};
        if (step == Step::Done && (!(stamp_of(kept->key) == used) ||
                                   !head_tree_id(repo, again_unborn, again_tree) || again_unborn != unborn ||
                                   (!unborn && !git_oid_equal(&again_tree, &tree_id))))
            step = Step::Raced;
        if (step == Step::Raced) continue;
        return merge(kept->head_part, std::move(work));
    }
    return std::nullopt;
}

// The library reports a skip-worktree entry missing from the working tree as deleted;
// git never looks for one there (a sparse checkout leaves such files out on purpose).
Result<BitsList> without_skipped_deletions(git_repository* repo, BitsList all) {
    if (std::none_of(all.begin(), all.end(), [](const PathBits& e) { return e.bits & GIT_STATUS_WT_DELETED; })) return all;
    Index index;
    if (int rc = git_repository_index(out(index), repo); rc < 0) return util::unexpected(message_error(rc));
    std::erase_if(all, [&](PathBits& e) {
        if (!(e.bits & GIT_STATUS_WT_DELETED)) return false;
        const git_index_entry* entry = git_index_get_bypath(index.get(), e.path.c_str(), 0);
        if (!entry || !(entry->flags_extended & GIT_INDEX_ENTRY_SKIP_WORKTREE)) return false;
        e.bits &= ~static_cast<unsigned>(GIT_STATUS_WT_DELETED);
        return e.bits == 0;
    });
    return all;
}

Result<BitsList> library_status(git_repository* repo, StatusMode mode) {
    git_status_options opts;
    if (int rc = git_status_options_init(&opts, GIT_STATUS_OPTIONS_VERSION); rc < 0)
        return util::unexpected(message_error(rc));
    opts.flags = mode == StatusMode::Tree ? kTreeFlags : kSummaryFlags;
    git::StatusList list;
    if (int rc = git_status_list_new(out(list), repo, &opts); rc < 0) return util::unexpected(message_error(rc));
    BitsList all;
    size_t n = git_status_list_entrycount(list.get());
    all.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        const git_status_entry* e = git_status_byindex(list.get(), i);
        if (!e) continue;
        const char* raw = nullptr;
        if (e->head_to_index && e->head_to_index->old_file.path)
            raw = e->head_to_index->old_file.path;
        else if (e->index_to_workdir && e->index_to_workdir->old_file.path)
            raw = e->index_to_workdir->old_file.path;
        all.push_back({raw ? raw : "", static_cast<unsigned>(e->status)});
    }
    return without_skipped_deletions(repo, std::move(all));
}

namespace {
template <class F>
auto with_repo(const std::string& path, F f) -> decltype(f(nullptr)) {
    ensure_libgit2();
    Repository repo;
    if (int rc = git_repository_open(out(repo), path.c_str()); rc < 0) {
        if constexpr (std::is_same_v<decltype(f(nullptr)), Result<BitsList>>)
            return util::unexpected(message_error(rc));
        else
            return std::nullopt;
    }
    return f(repo.get());
}
}  // namespace

std::optional<BitsList> quick_status_at(const std::string& path, StatusMode mode) {
    return with_repo(path, [mode](git_repository* r) { return quick_status(r, mode); });
}

Result<BitsList> library_status_at(const std::string& path, StatusMode mode) {
    return with_repo(path, [mode](git_repository* r) { return library_status(r, mode); });
}

void forget_kept_indexes() { kept_indexes().clear(); }

}  // namespace git
