#include "process/child.h"

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>

#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "process/live_groups.h"
#include "process/spawn.h"

namespace process {
namespace {
// The pidfd form of waitid (Linux 5.4); older C library headers lack its name.
constexpr auto kPidfd = static_cast<idtype_t>(3);
}  // namespace

struct Child::State {
    asio::any_io_executor ex;
    pid_t pid = -1;
    Stream pidfd;
    Stream in, out, err;
    std::optional<ExitStatus> status;
    bool group_gone = false;

    explicit State(const asio::any_io_executor& e) : ex(e), pidfd(e), in(e), out(e), err(e) {}

    // Reaps the program when it has exited; never blocks.
    bool poll() {
        if (status) return true;
        siginfo_t si{};
        int rc = ::waitid(kPidfd, pidfd.native_handle(), &si, WEXITED | WNOHANG);
        if (rc != 0) {
            if (errno == EINTR) return false;
            status = ExitStatus{};  // reaped elsewhere: the status is lost
        } else if (si.si_pid == 0) {
            return false;
        } else if (si.si_code == CLD_EXITED) {
            status = ExitStatus{si.si_status, 0};
        } else {
            status = ExitStatus{std::nullopt, si.si_status};
        }
        // The program's own group id stays reserved while any member is left, so
        // signalling the group after this is safe until it is seen empty.
        if (!group_alive(pid)) gone();
        return true;
    }

    void signal(int sig) {
        if (!group_gone && !signal_group(pid, sig)) gone();
    }

    void gone() {
        group_gone = true;
        forget_live_group(pid);
    }
};

Child::Child(std::unique_ptr<State> s) : s_(std::move(s)) {}
Child::Child(Child&&) noexcept = default;
Child& Child::operator=(Child&& o) noexcept {
    if (this != &o) {
        Child old(std::move(*this));
        s_ = std::move(o.s_);
    }
    return *this;
}

Child::~Child() {
    if (!s_ || s_->pid <= 0) return;
    s_->signal(SIGKILL);
    forget_live_group(s_->pid);
    if (s_->status || !s_->pidfd.is_open()) return;
    if (s_->poll()) return;
    // Reap in the background once the kill has taken effect.
    auto fd = std::make_shared<Stream>(std::move(s_->pidfd));
    fd->async_wait(Stream::wait_read, [fd](const std::error_code&) {
        siginfo_t si{};
        ::waitid(kPidfd, fd->native_handle(), &si, WEXITED | WNOHANG);
    });
}

util::Expected<Child, std::string> Child::start(const asio::any_io_executor& ex, const Command& command) {
    auto spawned = process::spawn(command);
    if (!spawned) return util::unexpected(std::move(spawned).error());
    auto s = std::make_unique<State>(ex);
    s->pid = spawned->pid;
    note_live_group(s->pid);
    s->pidfd.assign(spawned->pidfd.release());
    if (spawned->in) s->in.assign(spawned->in.release());
    if (spawned->out) s->out.assign(spawned->out.release());
    if (spawned->err) s->err.assign(spawned->err.release());
    return Child(std::move(s));
}

pid_t Child::pid() const { return s_->pid; }
Child::Stream& Child::in() { return s_->in; }
Child::Stream& Child::out() { return s_->out; }
Child::Stream& Child::err() { return s_->err; }

std::optional<ExitStatus> Child::try_wait() {
    s_->poll();
    return s_->status;
}

asio::awaitable<ExitStatus> Child::wait() {
    while (!s_->poll()) co_await s_->pidfd.async_wait(Stream::wait_read, asio::use_awaitable);
    co_return *s_->status;
}

asio::awaitable<ExitStatus> Child::end(std::chrono::milliseconds grace) {
    using clock = std::chrono::steady_clock;
    s_->signal(SIGTERM);
    // The group's members are not our children, so there is nothing to wait on
    // for them: look at the group every few milliseconds until it is empty.
    auto deadline = clock::now() + grace;
    asio::steady_timer tick(s_->ex);
    auto step = std::chrono::milliseconds(1);
    while (true) {
        s_->poll();
        if (s_->status) {
            if (!s_->group_gone && !group_alive(s_->pid)) s_->gone();
            if (s_->group_gone) break;
        }
        if (clock::now() >= deadline) {
            s_->signal(SIGKILL);
            co_await wait();
            // Give the killed members a moment to leave the group.
            auto settle = clock::now() + std::chrono::milliseconds(200);
            while (!s_->group_gone && group_alive(s_->pid) && clock::now() < settle) {
                tick.expires_after(std::chrono::milliseconds(2));
                co_await tick.async_wait(asio::use_awaitable);
            }
            break;
        }
        tick.expires_after(step);
        co_await tick.async_wait(asio::use_awaitable);
        step = std::min(step * 2, std::chrono::milliseconds(20));
    }
    co_return co_await wait();
}

void Child::kill() { s_->signal(SIGKILL); }

}  // namespace process
