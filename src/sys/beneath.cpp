#include "sys/beneath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <atomic>
#include <cerrno>
#include <string>
#include <vector>

#include "util/os_error.h"

namespace sys::beneath {

namespace {

std::atomic<bool> g_force_walk{false};
std::atomic<bool> g_no_openat2{false};

// Answers the descriptor, or -1 with errno set; ENOSYS when the kernel lacks openat2.
int sys_openat2(int dirfd, const char* path, int flags, mode_t mode, unsigned long long resolve) {
    open_how how{};
    how.flags = static_cast<unsigned long long>(flags) | O_CLOEXEC;
    // The kernel refuses a mode without O_CREAT/O_TMPFILE.
    // (O_TMPFILE shares its bit with O_DIRECTORY, so test it whole.)
    how.mode = ((flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE) ? mode : 0;
    how.resolve = resolve;
    for (int attempt = 0; attempt < 8; ++attempt) {
        long fd = ::syscall(SYS_openat2, dirfd, path, &how, sizeof how);
        if (fd >= 0) return static_cast<int>(fd);
        // EAGAIN: a concurrent rename raced the resolution; trying again is the documented answer.
        if (errno != EAGAIN && errno != EINTR) return -1;
    }
    return -1;
}

bool use_openat2() { return !g_force_walk.load() && !g_no_openat2.load(); }

std::vector<std::string> components(const std::filesystem::path& rel, bool& bad) {
    std::vector<std::string> out;
    bad = false;
    for (const auto& c : rel) {
        const std::string& s = c.native();
        if (s.empty() || s == ".") continue;
        if (s == "/" || s == "..") {
            bad = true;
            continue;
        }
        out.push_back(s);
    }
    return out;
}

bool is_symlink_at(int dirfd, const char* name) {
    struct stat st {};
    return ::fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

// With O_NOFOLLOW, ELOOP means the component was a link: the walk cannot tell where a
// link leads, so it counts as leaving the directory.
int link_met(int err) { return err == ELOOP ? EXDEV : err; }

// Walks one component at a time, never following a symbolic link.
util::Expected<UniqueFd, int> walk(int dirfd, const std::vector<std::string>& parts, int flags, mode_t mode) {
    if (parts.empty()) {
        int fd = ::openat(dirfd, ".", flags | O_CLOEXEC, mode);
        if (fd < 0) return util::unexpected(errno);
        return UniqueFd(fd);
    }
    UniqueFd current;
    int at = dirfd;
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        if (is_symlink_at(at, parts[i].c_str())) return util::unexpected(EXDEV);
        int fd = ::openat(at, parts[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return util::unexpected(link_met(errno));
        current.reset(fd);
        at = fd;
    }
    const char* last = parts.back().c_str();
    // O_PATH|O_NOFOLLOW opens a link itself, as asked; O_PATH alone would follow it, and
    // every other open refuses it with ELOOP.
    if ((flags & O_PATH) && !(flags & O_NOFOLLOW) && is_symlink_at(at, last)) return util::unexpected(EXDEV);
    int fd = ::openat(at, last, flags | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) return util::unexpected(link_met(errno));
    return UniqueFd(fd);
}

}  // namespace

bool is_escape(int err) { return err == EXDEV; }

void force_component_walk_for_tests(bool on) { g_force_walk = on; }

util::Expected<UniqueFd, int> open(int dirfd, const std::filesystem::path& rel, int flags, mode_t mode) {
    bool bad = false;
    auto parts = components(rel, bad);
    if (bad) return util::unexpected(EXDEV);
    if (use_openat2()) {
        std::string joined = ".";
        for (const auto& p : parts) joined += "/" + p;
        int fd = sys_openat2(dirfd, joined.c_str(), flags, mode, RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS);
        if (fd >= 0) return UniqueFd(fd);
        if (errno != ENOSYS) return util::unexpected(errno);
        g_no_openat2 = true;
    }
    return walk(dirfd, parts, flags, mode);
}

util::Expected<UniqueFd, int> open_dir_without_links(const std::filesystem::path& abs) {
    if (!abs.is_absolute()) return util::unexpected(EINVAL);
    const int flags = O_PATH | O_DIRECTORY;
    if (use_openat2()) {
        int fd = sys_openat2(AT_FDCWD, abs.c_str(), flags, 0, RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS);
        if (fd >= 0) return UniqueFd(fd);
        if (errno != ENOSYS) return util::unexpected(errno);
        g_no_openat2 = true;
    }
    UniqueFd root(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!root) return util::unexpected(errno);
    bool bad = false;
    auto parts = components(abs.relative_path(), bad);
    if (bad) return util::unexpected(EXDEV);
    return walk(root.get(), parts, flags, 0);
}

namespace {

// The path of an open descriptor, as /proc reports it; empty when it cannot be read.
std::filesystem::path path_of(int fd) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    std::string buf(PATH_MAX, '\0');
    for (;;) {
        ssize_t n = ::readlink(link, buf.data(), buf.size());
        if (n < 0) return {};
        if (static_cast<std::size_t>(n) < buf.size()) {
            buf.resize(static_cast<std::size_t>(n));
            break;
        }
        buf.resize(buf.size() * 2);
    }
    // A folder removed since it was opened is not a canonical path any more.
    if (buf.empty() || buf.front() != '/' || buf.ends_with(" (deleted)")) return {};
    return buf;
}

}  // namespace

util::Expected<ExistingPrefix, int> existing_prefix(const std::vector<std::filesystem::path>& parts) {
    if (parts.empty()) return util::unexpected(ENOENT);
    std::size_t i = 0;
    UniqueFd at;
    if (parts.front().native() == "/") {
        at.reset(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
        i = 1;
    } else {
        at.reset(::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    }
    if (!at) return util::unexpected(errno);
    for (; i < parts.size(); ++i) {
        const std::string& name = parts[i].native();
        if (name.empty() || name.find('/') != std::string::npos) break;
        int next = ::openat(at.get(), name.c_str(), O_PATH | O_CLOEXEC);
        if (next < 0) {
            // Out of descriptors or memory, the walk knows nothing of what exists.
            if (util::is_system_failure(errno)) return util::unexpected(errno);
            break;
        }
        at.reset(next);
    }
    if (i == 0) return util::unexpected(ENOENT);
    auto canonical = path_of(at.get());
    if (canonical.empty()) {
        // Without /proc, ask the C library once for the prefix we reached.
        std::filesystem::path prefix;
        for (std::size_t k = 0; k < i; ++k) prefix /= parts[k];
        std::error_code ec;
        canonical = std::filesystem::canonical(prefix, ec);
        if (ec) return util::unexpected(ec.value());
    }
    return ExistingPrefix{std::move(canonical), i};
}

}  // namespace sys::beneath
