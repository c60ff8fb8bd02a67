#include "workspace/path_guard.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "sys/beneath.h"
#include "workspace/path_checks.h"
#include "util/os_error.h"
#include "util/utf8.h"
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

util::Expected<fsys::path, int> try_canonical(const fsys::path& p) {
    std::error_code ec;
    auto c = fsys::canonical(p, ec);
    if (ec) return util::unexpected(ec.value());
    return c;
}

// The canonical form of the deepest existing ancestor joined with the names below it
// that do not exist (yet); the errno when no ancestor resolves or the system failed
// on the way. One forward walk.
struct Resolved {
    fsys::path path;
    bool whole = false;  // every component exists
};
util::Expected<Resolved, int> resolve_with_missing_tail(const std::vector<fsys::path>& parts) {
    auto prefix = sys::beneath::existing_prefix(parts);
    if (!prefix) return util::unexpected(prefix.error());
    Resolved out{std::move(prefix->canonical), prefix->covered == parts.size()};
    for (size_t i = prefix->covered; i < parts.size(); ++i) {
        // A missing "." has no name of its own to stand for.
        if (parts[i].native() == ".") return util::unexpected(ENOENT);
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

util::Expected<sys::UniqueFd, int> GuardedPath::open(int flags, mode_t mode) const {
    if (names_folder_) {
        // "dir/" names a folder, as the system reads it: creating a file there is
        // refused, and anything but a folder is not found.
        if (flags & O_CREAT) return util::unexpected(EISDIR);
        flags |= O_DIRECTORY;
    }
    return root_.open(target_rel_, flags, mode);
}

bool GuardedPath::has_entry() const { return !is_root_ && entry_parent_rel_ && !entry_name_.empty(); }

util::Expected<void, int> GuardedPath::unlink_entry() const {
    if (!has_entry()) return util::unexpected(EXDEV);
    if (names_folder_) {
        // "name/" cannot be unlinked as a file: say what stands there.
        auto at = root_.open(*entry_parent_rel_ / entry_name_, O_PATH);
        if (!at) return util::unexpected(at.error());
        struct stat st {};
        if (::fstat(at->get(), &st) != 0) return util::unexpected(errno);
        return util::unexpected(S_ISDIR(st.st_mode) ? EISDIR : ENOTDIR);
    }
    return root_.unlink(*entry_parent_rel_, entry_name_);
}

util::Expected<void, int> GuardedPath::remove_entry_tree() const {
    if (!has_entry()) return util::unexpected(EXDEV);
    auto at = root_.open(*entry_parent_rel_ / entry_name_, O_PATH | O_NOFOLLOW);
    if (!at) return util::unexpected(at.error());
    struct stat st {};
    if (::fstat(at->get(), &st) != 0) return util::unexpected(errno);
    if (!S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode)) return util::unexpected(ENOTDIR);
    return root_.remove_tree(*entry_parent_rel_, entry_name_);
}

util::Expected<void, int> GuardedPath::write_whole(std::string_view data) const {
    if (is_root_ || target_rel_.empty()) return util::unexpected(EISDIR);
    if (names_folder_) {
        // As the system answers for "name/": a folder or nothing there is EISDIR, a
        // file ENOTDIR.
        auto at = root_.open(target_rel_, O_PATH | O_DIRECTORY);
        if (!at && at.error() != ENOENT) return util::unexpected(at.error());
        return util::unexpected(EISDIR);
    }
    sys::AtomicWriteOptions options;
    options.in_place_fallback = true;
    return root_.write_whole(target_rel_, data, options);
}

util::Expected<GuardedPath, command::CommandError> resolve_in_workspace(WorkspaceState& state, std::string_view path,
                                                                      bool allow_root) {
    auto s = state.lock();
    if (!s->profile) return util::unexpected(command::CommandError::no_profile());
    auto refuse = [&] { return util::unexpected(command::CommandError::outside_workspace(std::string(path))); };
    // A failure of the system (descriptors or memory ran out) is not a verdict on the
    // path: it is answered with the system's text, and only an escape is refused.
    auto failed = [&](int err) {
        if (!util::is_system_failure(err)) return refuse();
        return util::unexpected(command::CommandError::workspace(
            fmt::format("Couldn't resolve {}: {}", util::utf8_lossy(path), util::os_error_text(err))));
    };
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
    if (!canon_root) return failed(canon_root.error());
    if (*canon_root != stored_root) return refuse();

    const auto candidate = resolve_with_missing_tail(parts);
    if (!candidate) return failed(candidate.error());
    const bool root_refused = candidate->whole && candidate->path == stored_root && !allow_root;
    const auto target_rel = relative_inside(candidate->path, *canon_root);
    if (!target_rel || root_refused) return refuse();
    const bool is_root = target_rel->empty();
    if (is_root && !allow_root) return refuse();

    auto confined = sys::ConfinedRoot::at(*canon_root);
    if (!confined) return failed(confined.error());

    GuardedPath out(std::move(confined).value());
    out.given_ = given;
    out.target_rel_ = *target_rel;
    out.resolved_ = target_rel->empty() ? *canon_root : *canon_root / *target_rel;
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
            auto parent = resolve_with_missing_tail(parent_parts);
            if (!parent && util::is_system_failure(parent.error())) return failed(parent.error());
            if (parent)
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

util::Expected<std::optional<OpenRepository>, command::CommandError> current_repo(WorkspaceState& state) {
    auto s = state.lock();
    if (!s->profile) return util::unexpected(command::CommandError::no_profile());
    return s->profile->open;
}

}  // namespace workspace
