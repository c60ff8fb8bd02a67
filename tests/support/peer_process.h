// Test helper: starts a loopback peer (a Node or system server) as a child, reads the
// first line it prints (its ports) and ends it by its process id when dropped.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace testsupport {

class PeerProcess {
public:
    // Starts argv[0] (searched on PATH). When `wait_line` is set, waits up to
    // `line_limit` for the first line of its standard output.
    explicit PeerProcess(const std::vector<std::string>& argv, bool wait_line = true,
                         std::chrono::milliseconds line_limit = std::chrono::seconds(60)) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attr, 0);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        int rc = posix_spawnp(&pid_, args[0], &fa, &attr, args.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        posix_spawnattr_destroy(&attr);
        ::close(fds[1]);
        out_ = fds[0];
        if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
        if (wait_line) first_line_ = read_line(line_limit);
    }
    PeerProcess(const PeerProcess&) = delete;
    ~PeerProcess() {
        if (pid_ > 0) {
            ::kill(-pid_, SIGTERM);
            int st = 0;
            ::waitpid(pid_, &st, 0);
        }
        if (out_ >= 0) ::close(out_);
    }

    const std::string& first_line() const { return first_line_; }
    pid_t pid() const { return pid_; }

private:
    std::string read_line(std::chrono::milliseconds limit) {
        std::string line;
        auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            pollfd p{out_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            char c;
            ssize_t n = ::read(out_, &c, 1);
            if (n <= 0) break;
            if (c == '\n') return line;
            line += c;
        }
        throw std::runtime_error("the peer printed no line");
    }

    pid_t pid_ = -1;
    int out_ = -1;
    std::string first_line_;
};

}  // namespace testsupport
