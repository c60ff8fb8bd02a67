#include "sys/descriptor_limit.h"

#include <atomic>
#include <cerrno>
#include <fstream>

namespace sys {

namespace {
// RLIM_INFINITY until a raise: a soft limit that was raised was below the hard one.
std::atomic<rlim_t> g_soft_at_start{RLIM_INFINITY};

void keep_soft_at_start(rlim_t soft) {
    rlim_t none = RLIM_INFINITY;
    g_soft_at_start.compare_exchange_strong(none, soft);
}
}  // namespace

std::optional<rlim_t> soft_descriptor_limit_at_start() {
    const rlim_t soft = g_soft_at_start.load();
    if (soft == RLIM_INFINITY) return std::nullopt;
    return soft;
}

util::Expected<rlim_t, int> raise_descriptor_limit() {
    rlimit lim{};
    if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return util::unexpected(errno);
    if (lim.rlim_cur == lim.rlim_max) return lim.rlim_cur;
    rlimit raised = lim;
    raised.rlim_cur = lim.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) {
        keep_soft_at_start(lim.rlim_cur);
        return raised.rlim_cur;
    }
    const int err = errno;
    // An unlimited hard limit still cannot pass the kernel's ceiling for one process.
    unsigned long long ceiling = 0;
    if (lim.rlim_max != RLIM_INFINITY || !(std::ifstream("/proc/sys/fs/nr_open") >> ceiling) ||
        ceiling <= lim.rlim_cur)
        return util::unexpected(err);
    raised.rlim_cur = static_cast<rlim_t>(ceiling);
    if (::setrlimit(RLIMIT_NOFILE, &raised) != 0) return util::unexpected(errno);
    keep_soft_at_start(lim.rlim_cur);
    return raised.rlim_cur;
}

}  // namespace sys
