#include "process/live_groups.h"

#include <map>
#include <mutex>
#include <optional>

#include "log/log.h"
#include "process/group_watcher.h"
#include "process/recorded_group.h"

namespace process {
namespace {

struct Live {
    std::mutex mu;
    std::map<pid_t, std::uint64_t> groups;
    // None until the first group, and again after a watcher has gone (the next change
    // starts another and tells it every group).
    std::optional<GroupWatcher> watcher;
};

Live& live() {
    // Never destroyed: the watcher must not see its pipe close while this process
    // still runs its exit handlers and its groups still run.
    static auto* l = new Live();
    return *l;
}

// Under the lock, with `groups` already changed. Ordering every message under the
// one lock keeps the watcher's view the same as ours.
template <class Tell>
void tell_watcher(Live& l, Tell tell) {
    if (l.watcher && tell(*l.watcher)) return;
    l.watcher.reset();
    auto w = GroupWatcher::start();
    if (!w) {
        vlog::warn("vorel_lib::process", "cannot start the group watcher: {}", w.error());
        return;
    }
    l.watcher.emplace(std::move(*w));
    for (const auto& [pgid, start] : l.groups)
        if (!l.watcher->add({pgid, start})) {
            l.watcher.reset();
            return;
        }
}

}  // namespace

void note_live_group(pid_t pgid) {
    const RecordedGroup g = record_group(pgid);
    auto& l = live();
    std::lock_guard lock(l.mu);
    l.groups[g.pgid] = g.leader_start;
    tell_watcher(l, [&g](GroupWatcher& w) { return w.add(g); });
}

void forget_live_group(pid_t pgid) {
    auto& l = live();
    std::lock_guard lock(l.mu);
    if (l.groups.erase(pgid) == 0) return;
    tell_watcher(l, [pgid](GroupWatcher& w) { return w.remove(pgid); });
}

void end_live_groups(std::chrono::milliseconds grace) {
    std::vector<RecordedGroup> left;
    {
        auto& l = live();
        std::lock_guard lock(l.mu);
        for (const auto& [pgid, start] : l.groups) left.push_back({pgid, start});
    }
    end_recorded_groups(left, grace);
    for (const auto& g : left) forget_live_group(g.pgid);
}

pid_t group_watcher_pid() {
    auto& l = live();
    std::lock_guard lock(l.mu);
    return l.watcher ? l.watcher->pid() : -1;
}

}  // namespace process
