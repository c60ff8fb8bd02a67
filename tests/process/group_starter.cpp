// A process that starts children as the application does, for the tests that end it
// by a signal: each argument is a shell command started as a child of its own group
// through the process layer. It prints "started <pid>" for each in order, then
// "watcher <pid>", then "exited <pid>" as each shell ends, and keeps every group
// recorded until its standard input ends.
#include <unistd.h>

#include <string>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "process/child.h"
#include "process/live_groups.h"
#include "runtime/asio_runtime.h"

namespace {

void say(const std::string& what, pid_t pid) {
    const std::string line = what + " " + std::to_string(pid) + "\n";
    (void)::write(1, line.data(), line.size());
}

}  // namespace

int main(int argc, char** argv) {
    auto ex = runtime::io_context().get_executor();
    // Kept to the end: a Child dropped ends its group.
    static std::vector<process::Child> children;
    for (int i = 1; i < argc; ++i) {
        auto child = process::Child::start(
            ex, {.program = "sh", .args = {"-c", argv[i]}, .out = process::Stdio::Null, .err = process::Stdio::Null});
        if (!child) return 2;
        say("started", child->pid());
        children.push_back(std::move(*child));
    }
    say("watcher", process::group_watcher_pid());
    for (auto& child : children)
        asio::co_spawn(ex, [&child]() -> asio::awaitable<void> {
            co_await child.wait();
            say("exited", child.pid());
        }, asio::detached);
    char c;
    while (::read(0, &c, 1) > 0) {
    }
    ::_exit(0);
}
