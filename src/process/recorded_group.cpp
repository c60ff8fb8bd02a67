#include "process/recorded_group.h"

#include <signal.h>

#include <thread>

#include "process/proc_stat.h"
#include "process/spawn.h"

namespace process {

RecordedGroup record_group(pid_t leader) {
    auto stat = read_proc_stat(leader);
    return {leader, stat ? stat->start_time : 0};
}

bool is_recorded_group(const RecordedGroup& group) {
    if (auto leader = read_proc_stat(group.pgid)) return leader->start_time == group.leader_start;
    // The leader has gone. The number of a group is not given to a new process while
    // any member is left, so the members of a session of that number (our leaders
    // each start one) are the ones the recorded leader left behind.
    for (pid_t member : live_group_members(group.pgid))
        if (auto stat = read_proc_stat(member)) return stat->session == group.pgid;
    return false;
}

void end_recorded_groups(std::vector<RecordedGroup> groups, std::chrono::milliseconds grace) {
    std::erase_if(groups, [](const RecordedGroup& g) { return !is_recorded_group(g) || !signal_group(g.pgid, SIGTERM); });
    const auto deadline = std::chrono::steady_clock::now() + grace;
    while (!groups.empty()) {
        std::erase_if(groups, [](const RecordedGroup& g) { return !group_alive(g.pgid); });
        if (groups.empty() || std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    for (const auto& g : groups)
        if (is_recorded_group(g)) signal_group(g.pgid, SIGKILL);
}

}  // namespace process
