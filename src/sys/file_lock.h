// An exclusive advisory lock (flock) on a lock file, held for as long as the object
// lives. The kernel lets go of it when its holder ends, however it ends, so a lock
// file that a killed process left behind never stands in the way.
#pragma once

#include <chrono>
#include <string>

#include "sys/unique_fd.h"
#include "util/expected.h"

namespace sys {

class FileLock {
public:
    // Locks `name` in the folder `dirfd`, creating it (0600) when missing, waiting at
    // most `wait` for another holder to let go. Fails with errno; ETIMEDOUT once the
    // wait is over.
    static util::Expected<FileLock, int> acquire(int dirfd, const std::string& name, std::chrono::milliseconds wait);

    FileLock(FileLock&&) noexcept = default;
    FileLock& operator=(FileLock&&) noexcept = default;
    // Closing the descriptor lets go of the lock.
    ~FileLock() = default;

private:
    explicit FileLock(UniqueFd fd) : fd_(std::move(fd)) {}
    UniqueFd fd_;
};

}  // namespace sys
