#include "workspace/path_guard.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "util/atomic_file.h"
#include "sys/beneath.h"
#include "workspace/fs_util.h"
#include "workspace/text.h"

namespace workspace {

namespace fsys = std::filesystem;

namespace {

// The path's components as the guard sees them: the root "/" when absolute, a leading
// "." kept for relative paths, other "." and empty components (trailing separators)
// dropped.
std::vector<fsys::path> normal_components(const fsys::path& p) {
    std::vector<fsys::path> out;
    bool first = true;
    for (const auto& c : p) {
        const std::string& s = c.native();
        if (s.empty() || (s == "." && !first)) {
            first = false;
            continue;
        }
        first = false;
        out.push_back(c);
    }
    return out;
}

std::optional<fsys::path> try_canonical(const fsys::path& p) {
    std::error_code ec;
    auto c = fsys::canonical(p, ec);
    if (ec) return std::nullopt;
    return c;
}

// The canonical form of the deepest existing ancestor joined with the names below it
// that do not exist (yet); nothing when no ancestor resolves. One forward walk.
struct Resolved {
    fsys::path path;
    bool whole = false;  // every component exists
};
std::optional<Resolved> resolve_with_missing_tail(const std::vector<fsys::path>& parts) {
    auto prefix = sys::beneath::existing_prefix(parts);
    if (!prefix) return std::nullopt;
    Resolved out{std::move(prefix->canonical), prefix->covered == parts.size()};
    for (size_t i = prefix->covered; i < parts.size(); ++i) {
        // A missing "." has no name of its own to stand for.
        if (parts[i].native() == ".") return std::nullopt;
        out.path /= parts[i];
    }
    return out;
}

// `p` relative to `root` when its components begin with all of the root's.
std::optional<fsys::path> relative_inside(const fsys::path& p, const fsys::path& root) {
    auto pi = p.begin();
    for (const auto& r : root) {
        if (r.native().empty()) continue;
        if (pi == p.end() || pi->native() != r.native()) return std::nullopt;
        ++pi;
    }
    fsys::path rel;
    for (; pi != p.end(); ++pi)
        if (!pi->native().empty()) rel /= *pi;
    return rel;
}

bool has_dot_dot(const fsys::path& p) {
    for (const auto& c : p)
        if (c.native() == "..") return true;
    return false;
}

}  // namespace

util::Expected<util::UniqueFd, int> GuardedPath::open(int flags, mode_t mode) const {
    if (names_folder_) {
        // "dir/" names a folder, as the system reads it: creating a file there is
        // refused, and anything but a folder is not found.
        if (flags & O_CREAT) return util::unexpected(EISDIR);
        flags |= O_DIRECTORY;
    }
    return sys::beneath::open(root_.get(), target_rel_, flags, mode);
}

util::Expected<util::UniqueFd, int> GuardedPath::open_entry_parent() const {
    if (is_root_ || !entry_parent_rel_ || entry_name_.empty()) return util::unexpected(EXDEV);
    return sys::beneath::open(root_.get(), *entry_parent_rel_, O_PATH | O_DIRECTORY);
}

util::Expected<void, int> GuardedPath::unlink_entry() const {
    auto parent = open_entry_parent();
    if (!parent) return util::unexpected(parent.error());
    if (names_folder_) {
        struct stat st {};
        if (::fstatat(parent->get(), entry_name_.c_str(), &st, 0) != 0) return util::unexpected(errno);
        return util::unexpected(S_ISDIR(st.st_mode) ? EISDIR : ENOTDIR);
    }
    if (::unlinkat(parent->get(), entry_name_.c_str(), 0) != 0) return util::unexpected(errno);
    return {};
}

util::Expected<void, int> GuardedPath::remove_entry_tree() const {
    auto parent = open_entry_parent();
    if (!parent) return util::unexpected(parent.error());
    struct stat st {};
    if (::fstatat(parent->get(), entry_name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return util::unexpected(errno);
    if (!S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode)) return util::unexpected(ENOTDIR);
    return fs::remove_tree_at(parent->get(), entry_name_.c_str());
}

util::Expected<void, GuardedPath::WriteError> GuardedPath::write_whole(std::string_view data) const {
    auto fail = [](int err) { return util::unexpected(WriteError{err, fs::describe(err)}); };
    if (is_root_ || target_rel_.empty()) return fail(EISDIR);
    if (names_folder_) {
        // As the system answers for "name/": a folder or nothing there is EISDIR, a
        // file ENOTDIR.
        auto at = sys::beneath::open(root_.get(), target_rel_, O_PATH | O_DIRECTORY);
        if (!at && at.error() != ENOENT) return fail(at.error());
        return fail(EISDIR);
    }
    const fsys::path parent_rel = target_rel_.parent_path();
    const std::string name = target_rel_.filename().native();
    auto parent = sys::beneath::open(root_.get(), parent_rel, O_PATH | O_DIRECTORY);
    if (!parent) return fail(parent.error());

    struct stat st {};
    if (::fstatat(parent->get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
        // A link (dangling at the check, or put there since) is written through in
        // place, and only when it still resolves beneath the root.
        auto fd = open(O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY, 0666);
        if (!fd) return fail(fd.error());
        struct stat target {};
        if (::fstat(fd->get(), &target) != 0) return fail(errno);
        if (!S_ISREG(target.st_mode)) return fail(S_ISDIR(target.st_mode) ? EISDIR : EINVAL);
        if (::ftruncate(fd->get(), 0) != 0) return fail(errno);
        const char* p = data.data();
        size_t left = data.size();
        while (left > 0) {
            ssize_t n = ::write(fd->get(), p, left);
            if (n < 0) {
                if (errno == EINTR) continue;
                return fail(errno);
            }
            p += n;
            left -= static_cast<size_t>(n);
        }
        return {};
    }

    // The shared writer works inside the folder we resolved, whatever happens to the
    // path meanwhile.
    util::AtomicWriteOptions options;
    options.in_place_fallback = true;
    if (auto written = util::write_file_atomic_at(parent->get(), name, data, options); !written)
        return fail(written.error());
    return {};
}

util::Expected<GuardedPath, shell::CommandError> resolve_in_workspace(WorkspaceState& state, std::string_view path,
                                                                      bool allow_root) {
    auto s = state.lock();
    if (!s->profile) return util::unexpected(shell::CommandError::no_profile());
    auto refuse = [&] { return util::unexpected(shell::CommandError::outside_workspace(std::string(path))); };
    if (!s->profile->open) return refuse();
    const fsys::path stored_root = s->profile->open->root;

    // A NUL byte would silently cut the path short in every system call.
    if (path.find('\0') != std::string_view::npos) return refuse();
    // Bounded before anything touches the disk, so resolving stays cheap.
    if (path.size() > kMaxPathBytes) return refuse();
    const fsys::path given{std::string(path)};
    const auto parts = normal_components(given);
    if (parts.size() > kMaxPathComponents) return refuse();
    if (has_dot_dot(given)) return refuse();

    const auto canon_root = try_canonical(stored_root);
    // The stored root is canonical; if it no longer is, a link replaced it or a folder
    // of the way moved, and nothing beneath it can be trusted.
    if (!canon_root || *canon_root != stored_root) return refuse();

    const auto candidate = resolve_with_missing_tail(parts);
    if (!candidate) return refuse();
    const bool root_refused = candidate->whole && candidate->path == stored_root && !allow_root;
    const auto target_rel = relative_inside(candidate->path, *canon_root);
    if (!target_rel || root_refused) return refuse();
    const bool is_root = target_rel->empty();
    if (is_root && !allow_root) return refuse();

    auto root_fd = sys::beneath::open_dir_without_links(*canon_root);
    if (!root_fd) return refuse();

    GuardedPath out;
    out.given_ = given;
    out.root_ = std::move(root_fd).value();
    out.target_rel_ = *target_rel;
    out.is_root_ = is_root;
    {
        // The path as given: a trailing separator or "." means a folder, which the
        // component list above no longer shows.
        auto last = given.end();
        --last;
        out.names_folder_ = !is_root && (last->native().empty() || last->native() == ".");
    }
    if (!is_root) {
        const auto& last = parts.back().native();
        if (last != "/" && last != ".") {
            std::vector<fsys::path> parent_parts(parts.begin(), parts.end() - 1);
            if (parent_parts.empty()) parent_parts.emplace_back(".");
            if (auto parent = resolve_with_missing_tail(parent_parts))
                if (auto rel = relative_inside(parent->path, *canon_root)) {
                    out.entry_parent_rel_ = *rel;
                    out.entry_name_ = last;
                }
        } else {
            out.entry_parent_rel_ = target_rel->parent_path();
            out.entry_name_ = target_rel->filename().native();
        }
    }
    return out;
}

util::Expected<std::optional<OpenRepository>, shell::CommandError> current_repo(WorkspaceState& state) {
    auto s = state.lock();
    if (!s->profile) return util::unexpected(shell::CommandError::no_profile());
    return s->profile->open;
}

}  // namespace workspace
