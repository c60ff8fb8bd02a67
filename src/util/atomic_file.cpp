/*
 * Replaces a file by writing its data to a temporary beside it and renaming that over the target.
 * The order matters: data and mode are set and synced before the rename. Each failure after
 * creation removes the temporary and returns the step, the path and the OS error.
 */
#include "util/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

#include <fmt/format.h>

namespace util {

std::string os_error_text(int err) {
    return fmt::format("{} (os error {})", std::strerror(err), err);
}

namespace {

// The generator is per thread, so no lock is needed. A target `a.json` gives `.a.json.`, 16 hex
// digits and `.tmp`; O_EXCL turns a clash into an error.
std::string temp_name_for(const std::filesystem::path& target) {
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    return fmt::format(".{}.{:016x}.tmp", target.filename().string(), rng());
}

Unexpected<std::string> fail(std::string_view op, const std::filesystem::path& p, int err) {
    return unexpected(fmt::format("{} {}: {}", op, p.string(), os_error_text(err)));
}

}  // namespace

Expected<void, std::string> write_file_atomic(const std::filesystem::path& target, std::string_view data,
                                              mode_t new_mode, bool force_mode) {
    mode_t mode = new_mode;
    struct stat st {};
    if (!force_mode && ::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) mode = st.st_mode & 07777;

    const auto dir = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
    const auto tmp = dir / temp_name_for(target);
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return fail("create", tmp, errno);

    // The error number comes in by value, before close and unlink can overwrite errno.
    auto abandon = [&](std::string_view op, int err) {
        ::close(fd);
        ::unlink(tmp.c_str());
        return fail(op, target, err);
    };
    const char* p = data.data();
    size_t left = data.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return abandon("write", errno);
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    // The temporary is created 0600 so a secret is never readable, even briefly.
    if (::fchmod(fd, mode) != 0) return abandon("chmod", errno);
    if (::fsync(fd) != 0) return abandon("fsync", errno);
    // On Linux the descriptor is gone even when close fails, so abandon, which would close it
    // again, must not be used from here on.
    if (::close(fd) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        return fail("close", target, err);
    }
    if (::rename(tmp.c_str(), target.c_str()) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        return fail("rename", target, err);
    }
    // Syncing the folder makes the rename itself durable. A failure is not reported, as the target
    // is already replaced.
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return {};
}

}  // namespace util
