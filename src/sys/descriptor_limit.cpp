#include "sys/descriptor_limit.h"

#include <cerrno>
#include <fstream>

namespace sys {

util::Expected<rlim_t, int> raise_descriptor_limit() {
    rlimit lim{};
    if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return util::unexpected(errno);
    if (lim.rlim_cur == lim.rlim_max) return lim.rlim_cur;
    rlimit raised = lim;
    raised.rlim_cur = lim.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) return raised.rlim_cur;
    const int err = errno;
    // An unlimited hard limit still cannot pass the kernel's ceiling for one process.
    unsigned long long ceiling = 0;
    if (lim.rlim_max != RLIM_INFINITY || !(std::ifstream("/proc/sys/fs/nr_open") >> ceiling) ||
        ceiling <= lim.rlim_cur)
        return util::unexpected(err);
    raised.rlim_cur = static_cast<rlim_t>(ceiling);
    if (::setrlimit(RLIMIT_NOFILE, &raised) != 0) return util::unexpected(errno);
    return raised.rlim_cur;
}

}  // namespace sys
