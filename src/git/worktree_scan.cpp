/*
 * Compares the tracked files of an index with the working tree, one folder at a time and on
 * several threads. plan_folders turns the rows into a tree of folders, and compare lets threads
 * claim folders from it; each scan merges a sorted listing with the planned names and keeps its
 * findings in a slot of its own. When all folders are finished, compare joins the slots and checks
 * parents against children for changes made during the scan. Rows must be sorted by path in byte
 * order, each path once, since the merge relies on it. Whatever the scan cannot decide sets
 * `unsupported`, and the outcome then carries no hits.
 */
#include "git/worktree_scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>
#include <unordered_map>

#include "runtime/runtime.h"
#include "sys/dir_stream.h"

namespace git::scan {

namespace {

constexpr uint32_t kTypeMask = 0170000;
constexpr uint32_t kRegular = 0100000;
constexpr uint32_t kLink = 0120000;
constexpr uint32_t kGitlink = 0160000;

std::string_view name_of(std::string_view path) {
    size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Setting bit 0x20 folds ASCII capitals to small letters, so ".GIT" matches as well.
bool is_dot_git(std::string_view name) {
    return name.size() == 4 && name[0] == '.' && (name[1] | 0x20) == 'g' && (name[2] | 0x20) == 'i' &&
           (name[3] | 0x20) == 't';
}

// The root folder is the empty string, so its entries get no leading slash: "" and "a" give "a",
// "src" and "a" give "src/a".
std::string join(const std::string& dir, std::string_view name) {
    std::string p;
    p.reserve(dir.size() + 1 + name.size());
    if (!dir.empty()) {
        p += dir;
        p += '/';
    }
    p += name;
    return p;
}

// O_NOFOLLOW covers only the last component of the path. During compare a linked parent is still
// noticed, because each parent is a planned folder and is opened by itself.
int open_folder(int root_fd, const std::string& dir) {
    return ::openat(root_fd, dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

bool read_names(int fd, std::vector<Name>& out) {
    auto stream = sys::adopt_dir_stream(fd);
    if (!stream) return false;
    DIR* d = stream->get();
    while (dirent* e = ::readdir(d)) {
        const char* n = e->d_name;
        if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
        Name::Type type = Name::Other;
        unsigned char t = e->d_type;
        // Some file systems do not report the type in the listing, so it is asked for without
        // following links. Pipes, sockets and devices all become DT_FIFO here, merely to end up as
        // Other.
        if (t == DT_UNKNOWN) {
            struct stat st;
            if (::fstatat(::dirfd(d), n, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone since the listing
            t = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : S_ISLNK(st.st_mode) ? DT_LNK : DT_FIFO;
        }
        if (t == DT_DIR)
            type = Name::Folder;
        else if (t == DT_REG || t == DT_LNK)
            type = Name::File;
        out.push_back({n, type});
    }
    stream->reset();
    // readdir promises no order, and the merge in scan_one needs byte order. The whole vector is
    // sorted, including anything it held before the call.
    std::sort(out.begin(), out.end(), [](const Name& a, const Name& b) { return a.name < b.name; });
    return true;
}

// Seconds are cut to 32 bits before the comparison to match the width of the stored value.
bool time_differs(int32_t s1, uint32_t ns1, int64_t s2, long ns2, bool nanoseconds) {
    if (s1 != static_cast<int32_t>(s2)) return true;
    return nanoseconds && ns1 != static_cast<uint32_t>(ns2);
}

// The workdir-against-index rule of the library, for one tracked file that exists.
// Returns false for what this scan does not decide.
bool judge(const Row& row, const struct stat& st, const Rules& rules, uint32_t at, std::vector<Hit>& hits) {
    if ((row.mode & kTypeMask) == kGitlink) return S_ISDIR(st.st_mode);  // submodules are not looked into
    if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) return false;
    if (row.unchanged_by_flag) return true;
    // As in git, only the owner's execute bit counts: 0744 on disk becomes 0100755, 0654 becomes
    // 0100644.
    uint32_t nmode = S_ISLNK(st.st_mode) ? kLink : (st.st_mode & 0100) ? 0100755 : 0100644;
    // Where the file system's permission bits mean nothing, those of the row are taken over, so
    // only a change of type can still show.
    if (!rules.trust_mode) nmode = (nmode & ~0777u) | (row.mode & 0777u);
    if ((nmode & kTypeMask) != (row.mode & kTypeMask)) {
        hits.push_back({Kind::TypeChange, at, {}, 0});
        return true;
    }
    // The number put in the hit: 1 for a regular file, 2 for a link, plus 4 when the mode differs.
    // A regular file that became executable gives 5.
    uint8_t kind = S_ISLNK(st.st_mode) ? 2 : 1;
    uint32_t size = static_cast<uint32_t>(st.st_size);
    if (nmode != row.mode || size != row.size) {
        // Git stores size 0 for an entry whose timestamps it could not rely on, so 0 against a
        // file with content proves no change. A row of 0 and a file of 12 bytes is Uncertain; 10
        // against 12 is Modified.
        bool uncertain = row.size == 0 && size > 0;
        if (nmode != row.mode) kind |= 4;
        hits.push_back({uncertain ? Kind::Uncertain : Kind::Modified, at, {}, kind});
        return true;
    }
    // A file written at or after the moment the index was stamped may have changed without its
    // recorded time showing it. In whole seconds, an index at 100 makes a file at 100 racy and one
    // at 99 not.
    bool racy = false;
    if (rules.index_stamped) {
        int32_t s = static_cast<int32_t>(st.st_mtim.tv_sec);
        if (rules.nanoseconds)
            racy = rules.index_mtime_s < s ||
                   (rules.index_mtime_s == s && rules.index_mtime_ns <= static_cast<uint32_t>(st.st_mtim.tv_nsec));
        else
            racy = rules.index_mtime_s <= s;
    }
    // Size and mode agree here, so a difference in the other fields only means that the content
    // has to be compared. With no difference and no race there is no hit, and the file counts as
    // unchanged.
    if (time_differs(row.mtime_s, row.mtime_ns, st.st_mtim.tv_sec, st.st_mtim.tv_nsec, rules.nanoseconds) ||
        (rules.trust_ctime &&
         time_differs(row.ctime_s, row.ctime_ns, st.st_ctim.tv_sec, st.st_ctim.tv_nsec, rules.nanoseconds)) ||
        row.ino != static_cast<uint32_t>(st.st_ino) || row.uid != static_cast<uint32_t>(st.st_uid) ||
        row.gid != static_cast<uint32_t>(st.st_gid) || racy)
        hits.push_back({Kind::Uncertain, at, {}, kind});
    return true;
}

struct FolderResult {
    std::vector<Hit> hits;
    bool missing = false;
    std::vector<char> child_is_folder;  // per Folder::dirs: listed, and as a folder
};

// State shared by the threads of one comparison, kept alive by the shared_ptr each helper holds.
// `next` gives every folder index to exactly one thread, so the slots in `results` are written
// without a lock; `mu` guards `done`, and passing through it makes the finished slots visible to
// the waiting caller.
struct Job {
    const std::vector<Row>& rows;
    const std::vector<Folder>& folders;
    const Rules& rules;
    int root_fd;
    // A helper may start after the caller has returned: then it reads only `count`,
    // never the references above.
    const size_t count;
    std::vector<FolderResult> results;
    std::atomic<size_t> next{0};
    std::atomic<bool> unsupported{false};
    std::atomic<bool> raced{false};
    std::mutex mu;
    std::condition_variable cv;
    size_t done = 0;

    Job(const std::vector<Row>& r, const std::vector<Folder>& f, const Rules& ru, int fd)
        : rows(r), folders(f), rules(ru), root_fd(fd), count(f.size()), results(f.size()) {}

    // A tracked entry with nothing in the working tree (a missing submodule is left
    // to the library). git takes an entry marked assume-unchanged or skip-worktree
    // as unchanged without looking, even when it is gone.
    void deleted(uint32_t r, std::vector<Hit>& hits) {
        if (rows[r].unchanged_by_flag) return;
        if ((rows[r].mode & kTypeMask) == kGitlink) unsupported = true;
        hits.push_back({Kind::Deleted, r, {}, 0});
    }

    void scan_one(size_t i) {
        const Folder& folder = folders[i];
        FolderResult& out = results[i];
        out.child_is_folder.assign(folder.dirs.size(), 0);
        int fd = open_folder(root_fd, folder.path);
        if (fd < 0) {
            if (errno != ENOENT) {
                unsupported = true;  // a tracked folder became a file or a link
                return;
            }
            out.missing = true;
            // Only the files directly in this folder are reported. Its subfolders are planned
            // entries too and find themselves missing in their own scan.
            for (uint32_t r : folder.files) deleted(r, out.hits);
            return;
        }
        // read_names closes its stream before it returns, so a second descriptor is kept for the
        // fstatat calls below.
        int dfd = ::dup(fd);
        std::vector<Name> names;
        if (dfd < 0 || !read_names(fd, names)) {
            if (dfd >= 0) ::close(dfd);
            unsupported = true;
            return;
        }
        // Both sides are in byte order, so one pass is enough. With a.c and c.c tracked and b.c
        // and c.c on disk, reaching b.c first reports a.c as deleted, then b.c as new; c.c matches
        // and is judged.
        size_t f = 0, d = 0;
        auto file_name = [&](size_t k) { return name_of(rows[folder.files[k]].path); };
        for (const Name& n : names) {
            while (f < folder.files.size() && file_name(f) < n.name) deleted(folder.files[f++], out.hits);
            while (d < folder.dirs.size() && folder.dirs[d] < n.name) ++d;
            bool is_file = f < folder.files.size() && file_name(f) == n.name;
            bool is_dir = d < folder.dirs.size() && folder.dirs[d] == n.name;
            if (is_dot_git(n.name)) {
                // Only the root's own ".git" is skipped quietly. One in a subfolder marks a nested
                // repository, which is not decided here.
                if (!folder.path.empty() || n.name != ".git" || is_file || is_dir) unsupported = true;
                continue;
            }
            if (is_file && is_dir) {
                unsupported = true;
                continue;
            }
            if (is_file) {
                uint32_t r = folder.files[f++];
                struct stat st;
                if (::fstatat(dfd, n.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                    // The name was listed a moment ago, so the tree is changing under the scan.
                    raced = true;
                    deleted(r, out.hits);
                } else if (!judge(rows[r], st, rules, r, out.hits)) {
                    unsupported = true;
                }
            } else if (is_dir) {
                if (n.type == Name::Folder)
                    out.child_is_folder[d] = 1;
                else
                    unsupported = true;
            } else if (n.type == Name::Other) {
                unsupported = true;
            } else {
                // An untracked folder gives a single hit and is not entered; list_folder can read
                // it later.
                out.hits.push_back({n.type == Name::Folder ? Kind::NewFolder : Kind::New, 0, join(folder.path, n.name), 0});
            }
        }
        while (f < folder.files.size()) deleted(folder.files[f++], out.hits);
        ::close(dfd);
    }

    // Takes folders until none is left; answers how many this thread finished.
    size_t work() {
        // After `unsupported` is set, folders are still claimed and counted, just not scanned.
        // Otherwise `done` would never reach `count` and compare would wait forever.
        size_t finished = 0;
        for (size_t i; (i = next.fetch_add(1)) < count; ++finished)
            if (!unsupported) scan_one(i);
        return finished;
    }

    void finish(size_t n) {
        if (n == 0) return;
        std::lock_guard lock(mu);
        done += n;
        if (done >= count) cv.notify_all();
    }
};

}  // namespace

// Folder 0 is the root, and a parent always has a lower number than its children.
std::vector<Folder> plan_folders(const std::vector<Row>& rows) {
    std::vector<Folder> folders(1);
    std::unordered_map<std::string, int> ids;
    ids.reserve(rows.size() / 4 + 16);
    ids.emplace(std::string(), 0);
    // The number of the folder `dir`, creating it and its parents on first sight.
    auto folder_id = [&](auto& self, std::string_view dir) -> int {
        if (auto it = ids.find(std::string(dir)); it != ids.end()) return it->second;
        size_t slash = dir.rfind('/');
        // For "a/b/c" this creates "a", then "a/b", then the folder itself; the root, entered
        // beforehand, ends the recursion. Numbers are used instead of references because push_back
        // may move the vector.
        int parent = self(self, slash == std::string_view::npos ? std::string_view() : dir.substr(0, slash));
        int id = static_cast<int>(folders.size());
        folders.push_back(Folder{std::string(dir), parent, {}, {}, {}});
        folders[parent].dirs.emplace_back(name_of(dir));
        folders[parent].dir_ids.push_back(id);
        ids.emplace(std::string(dir), id);
        return id;
    };
    std::string_view last_dir;
    int last_id = 0;
    for (uint32_t i = 0; i < rows.size(); ++i) {
        std::string_view p = rows[i].path;
        size_t slash = p.rfind('/');
        std::string_view dir = slash == std::string_view::npos ? std::string_view() : p.substr(0, slash);
        // Neighbouring rows mostly share a folder, so the map is asked only when the folder
        // changes.
        if (i == 0 || dir != last_dir) {
            last_id = folder_id(folder_id, dir);
            last_dir = dir;
        }
        folders[last_id].files.push_back(i);
    }
    // Order of first sight is not name order: "a-b/x" sorts before "a/x" because '-' is below '/',
    // yet a listing has "a" before "a-b". Names and numbers are reordered together so that dirs[k]
    // still belongs to dir_ids[k].
    for (Folder& f : folders) {
        std::vector<size_t> order(f.dirs.size());
        for (size_t k = 0; k < order.size(); ++k) order[k] = k;
        std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return f.dirs[a] < f.dirs[b]; });
        std::vector<std::string> dirs;
        std::vector<int> ids_sorted;
        for (size_t k : order) {
            dirs.push_back(std::move(f.dirs[k]));
            ids_sorted.push_back(f.dir_ids[k]);
        }
        f.dirs = std::move(dirs);
        f.dir_ids = std::move(ids_sorted);
    }
    return folders;
}

Outcome compare(int root_fd, const std::vector<Row>& rows, const std::vector<Folder>& folders, const Rules& rules,
                unsigned threads) {
    auto job = std::make_shared<Job>(rows, folders, rules, root_fd);
    // Below 16 folders the caller works alone; above that there is at most one helper per 8
    // folders. 40 folders and 4 threads give min(3, 5) = 3 helpers, 16 folders and 8 threads give
    // min(7, 2) = 2.
    unsigned helpers = folders.size() < 16 ? 0 : std::min<unsigned>(threads ? threads - 1 : 0, folders.size() / 8);
    for (unsigned h = 0; h < helpers; ++h)
        runtime::Runtime::instance().spawn_blocking([job] { job->finish(job->work()); });
    // The caller takes folders as well, so the comparison completes even if no helper ever gets to
    // run.
    job->finish(job->work());
    {
        // Folders are only ever taken by running threads, so this waits for work under
        // way, never for a helper still queued behind other tasks.
        std::unique_lock lock(job->mu);
        job->cv.wait(lock, [&] { return job->done >= folders.size(); });
    }
    Outcome out;
    out.unsupported = job->unsupported;
    out.raced = job->raced;
    if (out.unsupported) return out;
    for (size_t i = 0; i < folders.size(); ++i) {
        const Folder& folder = folders[i];
        for (size_t k = 0; k < folder.dirs.size(); ++k) {
            bool listed = job->results[i].missing ? false : job->results[i].child_is_folder[k] != 0;
            // The two are equal when parent and child disagree: listed as a folder but gone when
            // opened, or not listed yet opened. Either way the tree changed between the two scans.
            if (listed == job->results[folder.dir_ids[k]].missing) out.raced = true;
        }
        // Hits come out folder by folder in plan order, not sorted by path across the whole tree.
        for (Hit& h : job->results[i].hits) out.hits.push_back(std::move(h));
    }
    return out;
}

// False means the folder could not be opened or read; an empty folder gives true. root_fd stays
// the caller's to close.
bool list_folder(int root_fd, const std::string& dir, std::vector<Name>& out) {
    int fd = open_folder(root_fd, dir);
    if (fd < 0) return false;
    return read_names(fd, out);
}

}  // namespace git::scan
