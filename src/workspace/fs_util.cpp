/*
 * Answers questions about directories and deletes whole trees through directory descriptors.
 * `remove_tree` opens the parent and passes the last component to `remove_tree_at`, which calls
 * `empty_directory` for a folder; that in turn calls `remove_tree_at` for each entry, until the
 * tree is gone or a step fails. Errors travel back up as plain errno values, which `describe`
 * turns into text.
 */
#include "workspace/fs_util.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "util/atomic_file.h"
#include "util/unique_fd.h"

namespace workspace::fs {

std::string describe(int err) { return util::os_error_text(err); }

std::string describe(const std::error_code& ec) {
    // Codes of these two categories are errno values here, so they get the same wording as the
    // overload above.
    if (ec.category() == std::system_category() || ec.category() == std::generic_category())
        return util::os_error_text(ec.value());
    return ec.message();
}

bool is_existing_directory(const std::filesystem::path& p) {
    // `c_str()` would end at the NUL, and stat would then test a different, shorter path.
    if (p.native().find('\0') != std::string::npos) return false;
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Works on the text alone. With `dir` "/w/repos", "/w/repos/x" is below it, while "/w/repos2"
// differs in its second name and "/w/repos" itself has nothing left over.
bool lies_below(const std::filesystem::path& p, const std::filesystem::path& dir) {
    auto pi = p.begin();
    for (const auto& d : dir) {
        // A trailing slash yields an empty last component, which must not count as a name on
        // either side.
        if (d.native().empty()) continue;
        if (pi == p.end() || pi->native() != d.native()) return false;
        ++pi;
    }
    for (; pi != p.end(); ++pi)
        if (!pi->native().empty()) return true;
    return false;
}

namespace {

struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};

util::Expected<void, int> empty_directory(int fd) {
    // fdopendir takes the descriptor over, so give it a duplicate we no longer own.
    int dup = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (dup < 0) return util::unexpected(errno);
    std::unique_ptr<DIR, DirCloser> dir(::fdopendir(dup));
    if (!dir) {
        // Saved before `close`, which may change errno. After a failed fdopendir the duplicate is
        // still ours to close.
        int err = errno;
        ::close(dup);
        return util::unexpected(err);
    }
    // Names are gathered first, so nothing is deleted while the stream is still being read.
    std::vector<std::string> names;
    // readdir returns null both at the end and on failure; only an errno cleared beforehand tells
    // them apart.
    errno = 0;
    while (dirent* e = ::readdir(dir.get())) {
        std::string_view n = e->d_name;
        if (n != "." && n != "..") names.emplace_back(n);
    }
    if (errno != 0) return util::unexpected(errno);
    for (const auto& n : names) {
        auto r = remove_tree_at(fd, n.c_str());
        if (!r) return r;
    }
    return {};
}

}  // namespace

util::Expected<void, int> remove_tree_at(int dirfd, const char* name) {
    struct stat st {};
    if (::fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return util::unexpected(errno);
    if (!S_ISDIR(st.st_mode)) {
        if (::unlinkat(dirfd, name, 0) == 0) return {};
        return util::unexpected(errno);
    }
    // O_NOFOLLOW makes the open fail if the entry has become a link since the check above.
    util::UniqueFd fd(::openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return util::unexpected(errno);
    // A folder without write permission (read-only) is opened up so its entries can go.
    if ((st.st_mode & S_IWUSR) == 0 || (st.st_mode & S_IXUSR) == 0) ::fchmod(fd.get(), (st.st_mode & 07777) | S_IRWXU);
    // The folder must be empty before AT_REMOVEDIR can succeed. The first failure stops the
    // removal, and entries already deleted stay deleted.
    if (auto r = empty_directory(fd.get()); !r) return r;
    if (::unlinkat(dirfd, name, AT_REMOVEDIR) == 0) return {};
    return util::unexpected(errno);
}

util::Expected<void, int> remove_tree(const std::filesystem::path& p) {
    if (p.native().find('\0') != std::string::npos) return util::unexpected(EINVAL);
    auto parent = p.has_parent_path() ? p.parent_path() : std::filesystem::path(".");
    auto name = p.filename();
    // "/", "a/" and "a/.." have no final component that could be removed by name.
    if (name.empty() || name == "." || name == "..") return util::unexpected(EINVAL);
    util::UniqueFd dir(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return util::unexpected(errno);
    return remove_tree_at(dir.get(), name.c_str());
}

}  // namespace workspace::fs
