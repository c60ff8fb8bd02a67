// Test helper: starts a loopback peer (a Node or system server) as a child, reads the
// first line it prints (its ports) and ends it by its process id when dropped, or
// when the test's process dies. Made on the test's main thread: the peer dies with
// the thread that started it.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "process/spawn.h"

namespace testsupport {

class PeerProcess {
public:
    // Starts argv[0] (searched on PATH). When `wait_line` is set, waits up to
    // `line_limit` for the first line of its standard output.
    explicit PeerProcess(const std::vector<std::string>& argv, bool wait_line = true,
                         std::chrono::milliseconds line_limit = std::chrono::seconds(60)) {
        // The product's own start: a group of its own, ended as one, and a child that
        // dies with the test, since a test that crashes would otherwise leave the peer
        // holding the runner's output open.
        process::Command c{.program = argv.at(0), .args = {argv.begin() + 1, argv.end()}};
        c.in = process::Stdio::Inherit;
        c.err = process::Stdio::Inherit;
        auto started = process::spawn(c);
        if (!started) throw std::runtime_error("cannot start " + argv[0] + ": " + started.error());
        pid_ = started->pid;
        out_ = started->out.release();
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
