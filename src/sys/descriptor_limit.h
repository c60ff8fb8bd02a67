// The process's descriptor limit. The desktop starts programs with a soft limit of
// 1,024, far below the hard limit the system allows, and a burst of connections to a
// loopback listener, the agent's child processes and Git's pack files all draw on it.
#pragma once

#include <sys/resource.h>

#include "util/expected.h"

namespace sys {

// Raises the soft RLIMIT_NOFILE to the hard limit (to the kernel's own ceiling when
// the hard limit is unlimited). Answers the soft limit now in force, or the errno.
util::Expected<rlim_t, int> raise_descriptor_limit();

}  // namespace sys
