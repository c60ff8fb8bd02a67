// Starting a child without fork() (a clone that shares memory until the exec, as
// posix_spawn does): a new session and process group, every signal at its default
// disposition, an empty signal mask, only the three standard descriptors open, and
// the soft descriptor limit this process started with (see sys/descriptor_limit.h).
// The child is killed when this process ends, however it ends (the system ties
// that to the starting thread: start children from threads that live as long as
// the process, as the runtime's do), unless it is asked to outlive it. The caller
// owns the descriptors returned.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "process/command.h"
#include "util/expected.h"
#include "sys/unique_fd.h"

namespace process {

struct Spawned {
    pid_t pid = -1;
    sys::UniqueFd pidfd;
    // This process's ends of the pipes asked for; the others stay closed.
    sys::UniqueFd in, out, err;
};

enum class ParentEnd {
    KillsChild,
    // Only for a helper that must act once this process has ended.
    ChildOutlives,
};

// The error is the system's text, e.g. "No such file or directory (os error 2)".
util::Expected<Spawned, std::string> spawn(const Command& command, ParentEnd parent_end = ParentEnd::KillsChild);

// Sends `sig` to the group led by `pid`. False once no process is left in it.
bool signal_group(pid_t pid, int sig);

// Processes of the group `pgid` that are still running (zombies waiting for their
// parent to collect them are not counted), read from /proc.
std::vector<pid_t> live_group_members(pid_t pgid);
// True while any process of the group still runs.
bool group_alive(pid_t pgid);

}  // namespace process
