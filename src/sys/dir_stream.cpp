/*
 * Turns a folder, given by descriptor or by path, into a stream that owns its DIR. Reopening "."
 * gives a read position separate from the caller's descriptor.
 */
#include "sys/dir_stream.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace sys {

util::Expected<DirStream, int> open_dir_stream(int dirfd) {
    // A descriptor of our own: fdopendir takes over what it is given.
    const int fd = ::openat(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return util::unexpected(errno);
    return adopt_dir_stream(fd);
}

util::Expected<DirStream, int> adopt_dir_stream(int fd) {
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        // errno is saved before close can change it; fdopendir takes the descriptor over only on
        // success.
        const int err = errno;
        ::close(fd);
        return util::unexpected(err);
    }
    return DirStream(dir);
}

util::Expected<DirStream, int> open_dir_stream(const std::filesystem::path& dir) {
    DIR* d = ::opendir(dir.c_str());
    if (!d) return util::unexpected(errno);
    return DirStream(d);
}

}  // namespace sys
