// A process group as this process recorded it when it started the group's leader:
// its number and the leader's start time. A number may belong to someone else's
// group by the time the group is ended, so a recorded group is signalled only
// while it is still the one recorded.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <vector>

namespace process {

struct RecordedGroup {
    pid_t pgid = 0;
    std::uint64_t leader_start = 0;
};

// Reads the start time of `leader`, a child of this process not yet collected.
RecordedGroup record_group(pid_t leader);

// True while the group runs and is the one recorded: its leader is the process that
// was recorded, or the leader has gone and what it left behind is still there.
bool is_recorded_group(const RecordedGroup& group);

// SIGTERM to every group that is still the one recorded, then SIGKILL to those left
// once `grace` has passed. Blocks the calling thread for at most about `grace`.
void end_recorded_groups(std::vector<RecordedGroup> groups, std::chrono::milliseconds grace);

}  // namespace process
