#include "sys/confined_root.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "sys/beneath.h"
#include "sys/remove_tree.h"

namespace sys {

namespace {

bool plain_name(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

}  // namespace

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
    if (!plain_name(name)) return util::unexpected(EISDIR);
    auto parent = beneath::open(fd_.get(), rel.parent_path(), O_PATH | O_DIRECTORY);
    if (!parent) return util::unexpected(parent.error());

    struct stat st {};
    if (::fstatat(parent->get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
        auto fd = open(rel, O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY, options.new_mode);
        if (!fd) return util::unexpected(fd.error());
        struct stat target {};
        if (::fstat(fd->get(), &target) != 0) return util::unexpected(errno);
        if (!S_ISREG(target.st_mode)) return util::unexpected(S_ISDIR(target.st_mode) ? EISDIR : EINVAL);
        if (::ftruncate(fd->get(), 0) != 0) return util::unexpected(errno);
        const char* p = data.data();
        size_t left = data.size();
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
