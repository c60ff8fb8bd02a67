// Running a piece of a test as an ordinary user. CI runs as root, for whom every
// permission check passes; paths that depend on permissions run in a child process
// that first drops to `nobody`. Run by an ordinary user, the child keeps that user.
#pragma once

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

namespace testsupport {

inline constexpr uid_t kNobody = 65534;
inline constexpr gid_t kNoGroup = 65534;

// Hands `p` (and everything below it) to the user the child will run as.
inline void give_to_unprivileged(const std::filesystem::path& p) {
    if (::geteuid() != 0) return;
    ::lchown(p.c_str(), kNobody, kNoGroup);
    std::error_code ec;
    if (!std::filesystem::is_directory(std::filesystem::symlink_status(p, ec))) return;
    for (auto it = std::filesystem::recursive_directory_iterator(p, ec); !ec && it != decltype(it)(); it.increment(ec))
        ::lchown(it->path().c_str(), kNobody, kNoGroup);
}

// Runs `body` in a child process without root's rights; answers what it returned, or
// "child failed" when the child could not drop its rights or did not finish.
inline std::string run_unprivileged(const std::function<std::string()>& body) {
    int fds[2];
    if (::pipe(fds) != 0) return "child failed";
    pid_t pid = ::fork();
    if (pid < 0) return "child failed";
    if (pid == 0) {
        ::close(fds[0]);
        if (::geteuid() == 0) {
            if (::setgroups(0, nullptr) != 0 || ::setresgid(kNoGroup, kNoGroup, kNoGroup) != 0 ||
                ::setresuid(kNobody, kNobody, kNobody) != 0)
                ::_exit(2);
        }
        const std::string out = body();
        size_t at = 0;
        while (at < out.size()) {
            ssize_t n = ::write(fds[1], out.data() + at, out.size() - at);
            if (n <= 0) ::_exit(3);
            at += static_cast<size_t>(n);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child failed";
    return out;
}

}  // namespace testsupport
