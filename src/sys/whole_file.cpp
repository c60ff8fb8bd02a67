/*
 * Reads a regular file into a string, by path, by name inside a folder, or from an open
 * descriptor. Each variant ends in read_whole_fd, which refuses by type and size before reading,
 * then checks the limit again for every chunk. read_whole_at only opens the file and holds the
 * descriptor while that runs.
 */
#include "sys/whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "util/unique_fd.h"

namespace sys {

using util::UniqueFd;

util::Expected<std::string, int> read_whole_fd(int fd, std::size_t limit) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return util::unexpected(errno);
    if (S_ISDIR(st.st_mode)) return util::unexpected(EISDIR);
    if (!S_ISREG(st.st_mode)) return util::unexpected(EINVAL);
    if (static_cast<unsigned long long>(st.st_size) > limit) return util::unexpected(EFBIG);
    // The file may grow while we read: the limit holds for what is read, too.
    std::string out;
    // st_size only sizes the buffer. The loop goes on until read returns 0, so a file that grew or
    // shrank gives what was there.
    out.reserve(static_cast<std::size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return util::unexpected(errno);
        }
        if (n == 0) return out;
        if (out.size() + static_cast<std::size_t>(n) > limit) return util::unexpected(EFBIG);
        out.append(buf, static_cast<std::size_t>(n));
    }
}

util::Expected<std::string, int> read_whole_at(int dirfd, const char* name, std::size_t limit, int extra_flags) {
    UniqueFd fd(::openat(dirfd, name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | extra_flags));
    if (!fd) return util::unexpected(errno);
    return read_whole_fd(fd.get(), limit);
}

util::Expected<std::string, int> read_whole(const std::filesystem::path& file, std::size_t limit, int extra_flags) {
    // AT_FDCWD makes a relative path start at the working directory.
    return read_whole_at(AT_FDCWD, file.c_str(), limit, extra_flags);
}

}  // namespace sys
