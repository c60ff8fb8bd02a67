/*
 * Reads a descriptor to its end under a size limit; the path variant first checks the type and
 * size of what it opened.
 */
#include "sys/read_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "sys/unique_fd.h"

namespace sys {

util::Expected<std::string, int> read_to_end(int fd, std::size_t limit, std::size_t expected_size) {
    std::string out;
    out.reserve(std::min(expected_size, limit) + 1);
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return util::unexpected(errno);
        }
        if (n == 0) return out;
        // out.size() never exceeds limit, so the subtraction cannot wrap: with a limit of 10 and 8
        // bytes held, a read of 3 gives EFBIG.
        if (static_cast<std::size_t>(n) > limit - out.size()) return util::unexpected(EFBIG);
        out.append(buf, static_cast<std::size_t>(n));
    }
}

util::Expected<std::string, int> read_regular_file(const std::filesystem::path& path, std::size_t limit) {
    if (path.native().find('\0') != std::string::npos) return util::unexpected(EINVAL);
    // O_NONBLOCK lets the open of a FIFO return at once, so the type check below can refuse it.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) return util::unexpected(errno);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return util::unexpected(errno);
    if (!S_ISREG(st.st_mode)) return util::unexpected(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
    // This only refuses early; read_to_end counts again because the file may grow.
    if (static_cast<unsigned long long>(st.st_size) > limit) return util::unexpected(EFBIG);
    return read_to_end(fd.get(), limit, static_cast<std::size_t>(st.st_size));
}

}  // namespace sys
