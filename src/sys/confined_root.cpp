/*
 * Carries out file work relative to one held folder descriptor, resolving every relative path
 * beneath it at the time of use. The operations that change a named entry resolve its parent
 * folder first and then act on the bare name inside that descriptor, so renaming a folder on the
 * path midway does not redirect them. A write to a link takes a longer route: the target is
 * opened, its present location read from /proc, and that location resolved beneath the root once
 * more before the atomic writer runs.
 */
#include "sys/confined_root.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cerrno>
#include <string>

#include "sys/beneath.h"
#include "sys/remove_tree.h"

namespace sys {

namespace {

// Names that pass denote an entry directly inside the parent descriptor; an empty name, a dot name
// or one with a slash could make the later *at call act on another folder.
bool plain_name(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// Where the descriptor's file stands now, as the system names it.
util::Expected<std::filesystem::path, int> current_path(int fd) {
    char buf[PATH_MAX];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    // readlink adds no terminating zero and cuts a long result silently, so a completely filled
    // buffer counts as too long.
    const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
    if (n < 0) return util::unexpected(errno);
    if (static_cast<size_t>(n) >= sizeof buf) return util::unexpected(ENAMETOOLONG);
    return std::filesystem::path(std::string(buf, static_cast<size_t>(n)));
}

}  // namespace

util::Expected<std::filesystem::path, int> ConfinedRoot::relative_to_root(int fd) const {
    auto root = current_path(fd_.get());
    if (!root) return util::unexpected(root.error());
    auto file = current_path(fd);
    if (!file) return util::unexpected(file.error());
    // The names only say where to look; the caller resolves them beneath the root again.
    auto r = root->begin();
    auto f = file->begin();
    // Comparing whole components keeps a sibling with a longer name out: for the root /a/b, the
    // file /a/b/c/d gives c/d, while /a/bc/d differs at the second name and gives EXDEV.
    for (; r != root->end(); ++r, ++f)
        if (f == file->end() || *f != *r) return util::unexpected(EXDEV);
    std::filesystem::path rel;
    for (; f != file->end(); ++f) rel /= *f;
    return rel;
}

util::Expected<ConfinedRoot, int> ConfinedRoot::at(const std::filesystem::path& abs_dir) {
    auto fd = beneath::open_dir_without_links(abs_dir);
    if (!fd) return util::unexpected(fd.error());
    return ConfinedRoot(std::move(fd).value());
}

util::Expected<UniqueFd, int> ConfinedRoot::open(const std::filesystem::path& rel, int flags, mode_t mode) const {
    return beneath::open(fd_.get(), rel, flags, mode);
}

util::Expected<void, int> ConfinedRoot::write_whole(const std::filesystem::path& rel, std::string_view data,
                                                    const AtomicWriteOptions& options) const {
    const std::string name = rel.filename().native();
    // A path ending in a slash, "." or ".." names a folder, as does an empty one, hence EISDIR.
    if (!plain_name(name)) return util::unexpected(EISDIR);
    auto parent = beneath::open(fd_.get(), rel.parent_path(), O_PATH | O_DIRECTORY);
    if (!parent) return util::unexpected(parent.error());

    // A failed fstatat is not an error here: a missing entry goes on to the atomic writer at the
    // end, as does anything that is not a link.
    struct stat st {};
    if (::fstatat(parent->get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
        // A link is written through, and only when it resolves beneath the root: the
        // file it leads to is replaced in its own folder, so the link stays a link.
        auto target = open(rel, O_PATH);
        // ENOENT means the link leads to a name that does not exist yet; other errors, such as a
        // link out of the root, end the write.
        if (!target && target.error() != ENOENT) return util::unexpected(target.error());
        if (target) {
            struct stat ts {};
            if (::fstat(target->get(), &ts) != 0) return util::unexpected(errno);
            // Replacing by name would put a regular file where a device or FIFO stood, so only
            // regular targets are accepted.
            if (!S_ISREG(ts.st_mode)) return util::unexpected(S_ISDIR(ts.st_mode) ? EISDIR : EINVAL);
            auto found = relative_to_root(target->get());
            if (!found) return util::unexpected(found.error());
            if (found->filename().empty()) return util::unexpected(EINVAL);
            auto target_parent = beneath::open(fd_.get(), found->parent_path(), O_PATH | O_DIRECTORY);
            if (!target_parent) return util::unexpected(target_parent.error());
            return write_file_atomic_at(target_parent->get(), found->filename().native(), data, options);
        }
        // A link to nothing yet: the new file is made where it leads.
        auto fd = open(rel, O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY, options.new_mode);
        if (!fd) return util::unexpected(fd.error());
        struct stat made {};
        if (::fstat(fd->get(), &made) != 0) return util::unexpected(errno);
        // Something may have appeared at that name since the O_PATH attempt, so the type is
        // checked again before any byte is written.
        if (!S_ISREG(made.st_mode)) return util::unexpected(S_ISDIR(made.st_mode) ? EISDIR : EINVAL);
        // Cutting here instead of passing O_TRUNC to the open leaves existing content alone until
        // the checks have passed.
        if (::ftruncate(fd->get(), 0) != 0) return util::unexpected(errno);
        const char* p = data.data();
        size_t left = data.size();
        // One write may take only part of the data: after 4 of 10 bytes, p stands at the fifth and
        // left is 6.
        while (left > 0) {
            const ssize_t n = ::write(fd->get(), p, left);
            if (n < 0) {
                if (errno == EINTR) continue;
                return util::unexpected(errno);
            }
            p += n;
            left -= static_cast<size_t>(n);
        }
        return {};
    }
    // The writer works inside the folder resolved here, whatever happens to the path.
    return write_file_atomic_at(parent->get(), name, data, options);
}

util::Expected<void, int> ConfinedRoot::unlink(const std::filesystem::path& parent_rel, const std::string& name) const {
    if (!plain_name(name)) return util::unexpected(EINVAL);
    auto parent = beneath::open(fd_.get(), parent_rel, O_PATH | O_DIRECTORY);
    if (!parent) return util::unexpected(parent.error());
    // With flags 0 the call removes a link itself and refuses a folder.
    if (::unlinkat(parent->get(), name.c_str(), 0) != 0) return util::unexpected(errno);
    return {};
}

util::Expected<void, int> ConfinedRoot::remove_tree(const std::filesystem::path& parent_rel,
                                                    const std::string& name) const {
    if (!plain_name(name)) return util::unexpected(EINVAL);
    auto parent = beneath::open(fd_.get(), parent_rel, O_PATH | O_DIRECTORY);
    if (!parent) return util::unexpected(parent.error());
    return remove_tree_at(parent->get(), name.c_str());
}

}  // namespace sys
