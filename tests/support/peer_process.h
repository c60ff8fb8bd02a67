// Test helper: starts a loopback peer (a Node or system server) as a child, reads the
// first line it prints (its ports) and ends it by its process id when dropped, or
// when the test's process dies. Made on the test's main thread: the peer dies with
// the thread that started it.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

namespace testsupport {

class PeerProcess {
public:
    // Starts argv[0] (searched on PATH). When `wait_line` is set, waits up to
    // `line_limit` for the first line of its standard output.
    explicit PeerProcess(const std::vector<std::string>& argv, bool wait_line = true,
                         std::chrono::milliseconds line_limit = std::chrono::seconds(60)) {
        int fds[2], failed[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        if (::pipe2(failed, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        const pid_t parent = ::getpid();
        pid_ = ::fork();
        if (pid_ == 0) {
            // Its own group, ended as one; and it dies with the test: a test that
            // crashes would otherwise leave the peer holding the runner's output open.
            ::setpgid(0, 0);
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent) ::_exit(127);
            ::dup2(fds[1], 1);
            ::execvp(args[0], args.data());
            const int err = errno;
            (void)!::write(failed[1], &err, sizeof err);
            ::_exit(127);
        }
        ::close(fds[1]);
        ::close(failed[1]);
        out_ = fds[0];
        // The child's end closes at exec; an errno arrives instead when exec failed.
        int err = 0;
        const bool exec_failed = pid_ > 0 && ::read(failed[0], &err, sizeof err) == sizeof err;
        ::close(failed[0]);
        if (pid_ < 0 || exec_failed) {
            if (exec_failed) ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
            throw std::runtime_error("cannot start " + argv[0]);
        }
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
