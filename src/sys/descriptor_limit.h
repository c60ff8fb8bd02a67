// The process's descriptor limit. The desktop starts programs with a soft limit of
// 1,024, far below the hard limit the system allows, and a burst of connections to a
// loopback listener, the agent's child processes and Git's pack files all draw on it.
#pragma once

#include <sys/resource.h>

#include <optional>

#include "util/expected.h"

namespace sys {

// Raises the soft RLIMIT_NOFILE to the hard limit (to the kernel's own ceiling when
// the hard limit is unlimited). Answers the soft limit now in force, or the errno.
// The soft limit found before the first raise is kept for the children.
util::Expected<rlim_t, int> raise_descriptor_limit();

// The soft limit this process had before raise_descriptor_limit raised it; nothing
// when it was never raised. Children get it back: many programs mishandle a high
// limit (select() past descriptor 1,023, loops that close every possible descriptor).
std::optional<rlim_t> soft_descriptor_limit_at_start();

}  // namespace sys
