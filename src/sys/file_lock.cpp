/*
 * Takes an exclusive flock by polling until the deadline, then hands the locked descriptor to the
 * returned object. The first try comes before the clock is checked, so a zero wait still makes one
 * attempt.
 */
#include "sys/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <algorithm>
#include <cerrno>
#include <thread>

namespace sys {

util::Expected<FileLock, int> FileLock::acquire(int dirfd, const std::string& name, std::chrono::milliseconds wait) {
    UniqueFd fd(::openat(dirfd, name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) return util::unexpected(errno);
    const auto deadline = std::chrono::steady_clock::now() + wait;
    // flock has no timed form: try, and between tries sleep a little longer each time.
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) return FileLock(std::move(fd));
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) return util::unexpected(errno);
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return util::unexpected(ETIMEDOUT);
        // Pauses double from 1 ms up to 50 ms and never pass the deadline: with 10 ms to wait,
        // roughly 1, 2, 4, then the remaining 3.
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
        pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
}

}  // namespace sys
