#include "process/spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "process/find_program.h"
#include "process/proc_stat.h"
#include "sys/descriptor_limit.h"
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

// Everything the child needs, prepared before it starts: between the clone and the
// exec it only makes system calls.
struct ChildPlan {
    const char* path = nullptr;
    char** argv = nullptr;
    char** envp = nullptr;
    // What becomes descriptor 0, 1 and 2: a descriptor to place there, or -1 to open
    // /dev/null (with `null_flags`), or -2 to keep this process's own.
    int source[3] = {-2, -2, -2};
    int null_flags[3] = {O_RDONLY, O_WRONLY, O_WRONLY};
    const char* cwd = nullptr;
    pid_t parent = 0;
    bool ends_with_parent = true;
    // The soft descriptor limit to give back to the child, when this process raised its own.
    bool restore_nofile = false;
    rlim_t nofile = 0;
    // Set by the child when it fails before the program runs.
    int error = 0;
};

[[noreturn]] void child_fails(ChildPlan* plan) {
    plan->error = errno ? errno : EINVAL;
    ::_exit(127);
}

int child_main(void* arg) {
    auto* plan = static_cast<ChildPlan*>(arg);
    // Every signal at its default disposition: a handler of ours must never run here.
    struct sigaction dfl{};
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig)
        if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &dfl, nullptr);
    if (::setsid() < 0) child_fails(plan);
    // The child ends when this process does, however it ends; if it already has,
    // the child must not start at all.
    if (plan->ends_with_parent && ::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) child_fails(plan);
    if (::getppid() != plan->parent) ::_exit(127);
    for (int fd = 0; fd < 3; ++fd) {
        int src = plan->source[fd];
        if (src == -2) continue;
        if (src == -1) {
            src = ::open("/dev/null", plan->null_flags[fd] | O_CLOEXEC);
            if (src < 0) child_fails(plan);
        }
        if (src == fd) {
            if (::fcntl(fd, F_SETFD, 0) != 0) child_fails(plan);
        } else if (::dup2(src, fd) < 0) {
            child_fails(plan);
        }
    }
    if (::syscall(SYS_close_range, 3u, ~0u, 0u) != 0) {
        rlimit lim{};
        const long top = ::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY
                             ? static_cast<long>(lim.rlim_cur)
                             : 65536;
        for (long fd = 3; fd < top; ++fd) ::close(static_cast<int>(fd));
    }
    if (plan->restore_nofile) {
        rlimit lim{};
        if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) child_fails(plan);
        if (plan->nofile < lim.rlim_cur) {
            lim.rlim_cur = plan->nofile;
            if (::setrlimit(RLIMIT_NOFILE, &lim) != 0) child_fails(plan);
        }
    }
    if (plan->cwd && ::chdir(plan->cwd) != 0) child_fails(plan);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(plan->path, plan->argv, plan->envp);
    child_fails(plan);
}

// Starts the child on a stack of its own, sharing this process's memory until it
// runs the program (as vfork does), so the plan's error comes back to us.
util::Expected<pid_t, int> start_child(ChildPlan& plan) {
    constexpr std::size_t kStack = 256 * 1024;
    void* stack = ::mmap(nullptr, kStack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (stack == MAP_FAILED) return util::unexpected(errno);
    sigset_t all, old;
    sigfillset(&all);
    // No signal handler may run in the child before its dispositions are reset.
    ::pthread_sigmask(SIG_SETMASK, &all, &old);
    plan.parent = ::getpid();
    pid_t pid = ::clone(child_main, static_cast<char*>(stack) + kStack, CLONE_VM | CLONE_VFORK | SIGCHLD, &plan);
    int err = errno;
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    ::munmap(stack, kStack);
    if (pid < 0) return util::unexpected(err);
    if (plan.error) {
        ::waitpid(pid, nullptr, 0);
        return util::unexpected(plan.error);
    }
    return pid;
}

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
        const pid_t pid = std::atoi(e->d_name);
        auto stat = read_proc_stat(pid);
        if (stat && stat->pgrp == pgid && stat->running()) found.push_back(pid);
    }
    return found;
}

bool group_alive(pid_t pgid) {
    // The cheap answer first; members left as zombies (their new parent has not
    // collected them yet) still count for kill() but no longer run.
    if (!signal_group(pgid, 0)) return false;
    return !live_group_members(pgid).empty();
}

util::Expected<Spawned, std::string> spawn(const Command& c, ParentEnd parent_end) {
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

    ChildPlan plan;
    Spawned out;
    sys::UniqueFd child_ends[3];
    const Stdio modes[3] = {c.in, c.out, c.err};
    sys::UniqueFd* ours[3] = {&out.in, &out.out, &out.err};
    for (int fd = 0; fd < 3; ++fd) {
        switch (modes[fd]) {
        case Stdio::Inherit:
            break;
        case Stdio::Null:
            plan.source[fd] = -1;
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
            plan.source[fd] = child_ends[fd].get();
            break;
        }
        }
    }
    if (!c.cwd.empty()) plan.cwd = c.cwd.c_str();

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(c.program.c_str()));
    for (const auto& a : c.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& kv : env) envp.push_back(kv.data());
    envp.push_back(nullptr);
    plan.ends_with_parent = parent_end == ParentEnd::KillsChild;
    if (auto soft = sys::soft_descriptor_limit_at_start()) {
        plan.restore_nofile = true;
        plan.nofile = *soft;
    }
    plan.path = path.c_str();
    plan.argv = argv.data();
    plan.envp = envp.data();

    auto started = start_child(plan);
    if (!started) return fail(started.error());
    pid_t pid = *started;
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
