/*
 * Creates a folder by trying mkdir first and climbing to the parents only when that fails with
 * ENOENT, then trying again on the way back. Errors travel up as errno values.
 */
#include "ssh/create_dirs.h"

#include <sys/stat.h>

#include <cerrno>

namespace ssh {

namespace {

bool is_dir(const std::filesystem::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// An existing folder that grants more than `mode` allows is narrowed to it.
util::Expected<void, int> narrow(const std::filesystem::path& dir, mode_t mode) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) return util::unexpected(errno);
    // Only excess bits matter: for mode 0700 an existing 0755 has 055 too many and becomes 0700,
    // while an existing 0500 is left alone and gains nothing.
    if ((st.st_mode & 0777 & ~mode) == 0) return {};
    if (::chmod(dir.c_str(), (st.st_mode & 07777) & ~(0777 & ~mode)) != 0) return util::unexpected(errno);
    return {};
}

}  // namespace

util::Expected<void, int> create_dir_all(const std::filesystem::path& dir, mode_t leaf_mode) {
    if (dir.empty()) return {};
    if (::mkdir(dir.c_str(), leaf_mode) == 0) return {};
    int err = errno;
    if (err == EEXIST && is_dir(dir)) return narrow(dir, leaf_mode);
    // The root is its own parent, so the last comparison keeps the recursion from running forever.
    if (err != ENOENT || !dir.has_parent_path() || dir.parent_path() == dir) return util::unexpected(err);

    if (auto parent = create_dir_all(dir.parent_path(), 0777); !parent) return parent;
    if (::mkdir(dir.c_str(), leaf_mode) == 0) return {};
    err = errno;
    // Someone else may have made it in between.
    if (err == EEXIST && is_dir(dir)) return {};
    return util::unexpected(err);
}

}  // namespace ssh
