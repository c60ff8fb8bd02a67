/*
 * Deletes depth first through two functions that call each other: remove_tree_at handles one
 * entry, and empty_directory calls it for each name in a folder. Every nested level keeps its
 * descriptors open until its contents are gone, so depth costs descriptors.
 */
#include "sys/remove_tree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "sys/dir_stream.h"
#include "sys/unique_fd.h"

namespace sys {

namespace {

util::Expected<void, int> empty_directory(int fd) {
    auto dir = open_dir_stream(fd);
    if (!dir) return util::unexpected(dir.error());
    // Names are collected first because removing entries during a readdir pass can affect what it
    // returns.
    std::vector<std::string> names;
    // readdir returns null both at the end and on failure; only errno tells them apart.
    errno = 0;
    while (dirent* e = ::readdir(dir->get())) {
        std::string_view n = e->d_name;
        if (n != "." && n != "..") names.emplace_back(n);
    }
    if (errno != 0) return util::unexpected(errno);
    for (const auto& n : names)
        if (auto r = remove_tree_at(fd, n.c_str()); !r) return r;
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
    // O_NOFOLLOW makes this fail if a link has taken the folder's place since the fstatat.
    UniqueFd fd(::openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return util::unexpected(errno);
    // A folder without write permission (read-only) is opened up so its entries can go.
    if ((st.st_mode & S_IWUSR) == 0 || (st.st_mode & S_IXUSR) == 0) ::fchmod(fd.get(), (st.st_mode & 07777) | S_IRWXU);
    // The mode change above turns 0555 into 0755; its failure does not stop the walk.
    if (auto r = empty_directory(fd.get()); !r) return r;
    if (::unlinkat(dirfd, name, AT_REMOVEDIR) == 0) return {};
    return util::unexpected(errno);
}

util::Expected<void, int> remove_tree(const std::filesystem::path& p) {
    if (p.native().find('\0') != std::string::npos) return util::unexpected(EINVAL);
    auto parent = p.has_parent_path() ? p.parent_path() : std::filesystem::path(".");
    auto name = p.filename();
    // "a/" has an empty last component and is refused, while plain "a" is removed from the working
    // folder.
    if (name.empty() || name == "." || name == "..") return util::unexpected(EINVAL);
    UniqueFd dir(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return util::unexpected(errno);
    return remove_tree_at(dir.get(), name.c_str());
}

}  // namespace sys
