// The process groups of the children this process started that may still run. An
// orderly end of this process (SIGTERM, or its window closed) ends them all: SIGTERM
// to every group, then SIGKILL to what is left after a grace period. Any other end
// (SIGKILL, a crash) leaves that to the group watcher, which is started with the
// first group and told of every group noted and forgotten.
#pragma once

#include <sys/types.h>

#include <chrono>

namespace process {

// `pgid` leads its group and is a child of this process not yet collected.
void note_live_group(pid_t pgid);
void forget_live_group(pid_t pgid);
// Blocks the calling thread for at most about `grace`.
void end_live_groups(std::chrono::milliseconds grace);

// The watcher's process id, or -1 while none runs.
pid_t group_watcher_pid();

}  // namespace process
