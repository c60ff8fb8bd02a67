#include "process/live_groups.h"

#include <signal.h>

#include <mutex>
#include <set>
#include <thread>

#include "process/spawn.h"

namespace process {
namespace {

std::mutex mu;
std::set<pid_t>& groups() {
    static auto* g = new std::set<pid_t>();
    return *g;
}

}  // namespace

void note_live_group(pid_t pgid) {
    std::lock_guard lock(mu);
    groups().insert(pgid);
}

void forget_live_group(pid_t pgid) {
    std::lock_guard lock(mu);
    groups().erase(pgid);
}

void end_live_groups(std::chrono::milliseconds grace) {
    std::set<pid_t> left;
    {
        std::lock_guard lock(mu);
        left = groups();
    }
    for (pid_t g : left) signal_group(g, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + grace;
    while (!left.empty()) {
        std::erase_if(left, [](pid_t g) { return !group_alive(g); });
        if (left.empty() || std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    for (pid_t g : left) signal_group(g, SIGKILL);
    std::lock_guard lock(mu);
    for (pid_t g : left) groups().erase(g);
}

}  // namespace process
