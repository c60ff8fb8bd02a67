#include "process/spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "process/find_program.h"
#include "sys/dir_stream.h"
#include "util/os_error.h"

extern char** environ;

namespace process {
namespace {

// A pipe write to a child that has gone must fail with EPIPE, not end this process.
void ignore_sigpipe_once() {
    static std::once_flag once;
    std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

std::vector<std::string> build_env(const Command& c) {
    std::vector<std::string> env;
    if (!c.clear_env)
        for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
    auto drop = [&env](std::string_view name) {
        std::erase_if(env, [name](const std::string& kv) {
            return kv.size() > name.size() && kv.compare(0, name.size(), name) == 0 && kv[name.size()] == '=';
        });
    };
    for (const auto& name : c.env_remove) drop(name);
    for (const auto& [name, value] : c.env) {
        drop(name);
        env.push_back(name + "=" + value);
    }
    return env;
}

std::string env_value(const std::vector<std::string>& env, std::string_view name) {
    for (const auto& kv : env)
        if (kv.size() > name.size() && kv.compare(0, name.size(), name) == 0 && kv[name.size()] == '=')
            return kv.substr(name.size() + 1);
    return {};
}

bool has_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

// A pipe whose child end is at descriptor 3 or above, so placing it on 0..2 never
// overwrites another pipe's end.
struct Pipe {
    sys::UniqueFd read, write;
};

constexpr int kOutputPipeBytes = 1 << 20;

util::Expected<Pipe, int> make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return util::unexpected(errno);
    Pipe p{sys::UniqueFd(fds[0]), sys::UniqueFd(fds[1])};
    for (auto* end : {&p.read, &p.write}) {
        if (end->get() < 3) {
            int moved = ::fcntl(end->get(), F_DUPFD_CLOEXEC, 3);
            if (moved < 0) return util::unexpected(errno);
            end->reset(moved);
        }
    }
    return p;
}

class FileActions {
public:
    FileActions() { ::posix_spawn_file_actions_init(&fa_); }
    ~FileActions() { ::posix_spawn_file_actions_destroy(&fa_); }
    posix_spawn_file_actions_t* get() { return &fa_; }

private:
    posix_spawn_file_actions_t fa_;
};

class Attributes {
public:
    Attributes() { ::posix_spawnattr_init(&a_); }
    ~Attributes() { ::posix_spawnattr_destroy(&a_); }
    posix_spawnattr_t* get() { return &a_; }

private:
    posix_spawnattr_t a_;
};

}  // namespace

bool signal_group(pid_t pid, int sig) {
    if (pid <= 0) return false;
    return ::kill(-pid, sig) == 0 || errno != ESRCH;
}

std::vector<pid_t> live_group_members(pid_t pgid) {
    std::vector<pid_t> found;
    auto dir = sys::open_dir_stream("/proc");
    if (!dir) return found;
    while (dirent* e = ::readdir(dir->get())) {
        if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
        char path[300];
        std::snprintf(path, sizeof path, "/proc/%s/stat", e->d_name);
        sys::UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
        if (!fd) continue;
        char buf[512];
        ssize_t n = ::read(fd.get(), buf, sizeof buf - 1);
        if (n <= 0) continue;
        buf[n] = '\0';
        // "pid (comm) state ppid pgrp ...": the name may hold anything, so read
        // after its last parenthesis.
        const char* close = std::strrchr(buf, ')');
        if (!close) continue;
        char state = 0;
        int ppid = 0, pgrp = 0;
        if (std::sscanf(close + 1, " %c %d %d", &state, &ppid, &pgrp) != 3) continue;
        if (pgrp == pgid && state != 'Z' && state != 'X') found.push_back(std::atoi(e->d_name));
    }
    return found;
}

bool group_alive(pid_t pgid) {
    // The cheap answer first; members left as zombies (their new parent has not
    // collected them yet) still count for kill() but no longer run.
    if (!signal_group(pgid, 0)) return false;
    return !live_group_members(pgid).empty();
}

util::Expected<Spawned, std::string> spawn(const Command& c) {
    ignore_sigpipe_once();
    auto fail = [](int err) { return util::unexpected(util::os_error_text(err)); };

    if (has_nul(c.program) || has_nul(c.cwd)) return fail(EINVAL);
    for (const auto& a : c.args)
        if (has_nul(a)) return fail(EINVAL);
    for (const auto& [k, v] : c.env)
        if (k.empty() || k.find('=') != std::string::npos || has_nul(k) || has_nul(v)) return fail(EINVAL);

    std::vector<std::string> env = build_env(c);
    std::string path = c.program;
    if (path.find('/') == std::string::npos) {
        std::string search = c.clear_env || !c.env.empty() || !c.env_remove.empty()
                                 ? env_value(env, "PATH")
                                 : std::string(::getenv("PATH") ? ::getenv("PATH") : "");
        auto found = find_program(c.program, search);
        if (!found) return fail(ENOENT);
        path = *found;
    }

    FileActions fa;
    Spawned out;
    sys::UniqueFd child_ends[3];
    const Stdio modes[3] = {c.in, c.out, c.err};
    sys::UniqueFd* ours[3] = {&out.in, &out.out, &out.err};
    for (int fd = 0; fd < 3; ++fd) {
        switch (modes[fd]) {
        case Stdio::Inherit:
            break;
        case Stdio::Null:
            if (int rc = ::posix_spawn_file_actions_addopen(fa.get(), fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0))
                return fail(rc);
            break;
        case Stdio::Pipe: {
            auto p = make_pipe();
            if (!p) return fail(p.error());
            if (fd == 0) {
                child_ends[fd] = std::move(p->read);
                *ours[fd] = std::move(p->write);
            } else {
                // A larger pipe lets a chatty child write more between our reads;
                // where the system refuses, the default size stays.
                (void)::fcntl(p->read.get(), F_SETPIPE_SZ, kOutputPipeBytes);
                child_ends[fd] = std::move(p->write);
                *ours[fd] = std::move(p->read);
            }
            if (int rc = ::posix_spawn_file_actions_adddup2(fa.get(), child_ends[fd].get(), fd)) return fail(rc);
            break;
        }
        }
    }
    if (int rc = ::posix_spawn_file_actions_addclosefrom_np(fa.get(), 3)) return fail(rc);
    if (!c.cwd.empty())
        if (int rc = ::posix_spawn_file_actions_addchdir_np(fa.get(), c.cwd.c_str())) return fail(rc);

    Attributes attr;
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    ::posix_spawnattr_setsigdefault(attr.get(), &all);
    ::posix_spawnattr_setsigmask(attr.get(), &none);
    ::posix_spawnattr_setflags(attr.get(), POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(c.program.c_str()));
    for (const auto& a : c.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& kv : env) envp.push_back(kv.data());
    envp.push_back(nullptr);

    pid_t pid = -1;
    if (int rc = ::posix_spawn(&pid, path.c_str(), fa.get(), attr.get(), argv.data(), envp.data())) return fail(rc);
    out.pid = pid;
    int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0) {
        int err = errno;
        ::kill(-pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return fail(err);
    }
    out.pidfd.reset(pidfd);
    return out;
}

}  // namespace process
