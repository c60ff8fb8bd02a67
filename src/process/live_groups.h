// The process groups of the children this process started that may still run, so
// that an orderly end of this process (SIGTERM, or its window closed) ends them all:
// SIGTERM to every group, then SIGKILL to what is left after a grace period.
#pragma once

#include <sys/types.h>

#include <chrono>

namespace process {

void note_live_group(pid_t pgid);
void forget_live_group(pid_t pgid);
// Blocks the calling thread for at most about `grace`.
void end_live_groups(std::chrono::milliseconds grace);

}  // namespace process
