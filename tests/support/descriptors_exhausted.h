// Test helper: the process out of descriptors for a scope. The soft RLIMIT_NOFILE is
// lowered to a little above what is open now and the rest is filled, so the next open,
// socket or accept in any thread fails with EMFILE; both are undone at the end.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <vector>

namespace testsupport {

class DescriptorsExhausted {
public:
    DescriptorsExhausted() {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        rlimit low = saved_;
        low.rlim_cur = static_cast<rlim_t>(highest_open() + 64);
        ok_ = ::setrlimit(RLIMIT_NOFILE, &low) == 0;
        ok_ = refill() && ok_;
    }
    ~DescriptorsExhausted() { release(); }
    DescriptorsExhausted(const DescriptorsExhausted&) = delete;
    DescriptorsExhausted& operator=(const DescriptorsExhausted&) = delete;

    // True when the process is out of descriptors now.
    bool ok() const { return ok_; }
    // Takes the descriptors that other threads closed since (a background task of the
    // code under test may): true when the process is out of them again.
    bool refill() {
        for (;;) {
            int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (fd < 0) return errno == EMFILE;
            held_.push_back(fd);
        }
    }
    void release() {
        for (int fd : held_) ::close(fd);
        held_.clear();
        ::setrlimit(RLIMIT_NOFILE, &saved_);
    }

    // Descriptors open in this process now.
    static int open_count() {
        int n = 0;
        if (DIR* d = ::opendir("/proc/self/fd")) {
            while (dirent* e = ::readdir(d))
                if (e->d_name[0] != '.') ++n;
            ::closedir(d);
        }
        return n - 1;  // the listing's own
    }

private:
    static int highest_open() {
        int highest = 0;
        if (DIR* d = ::opendir("/proc/self/fd")) {
            while (dirent* e = ::readdir(d)) highest = std::max(highest, std::atoi(e->d_name));
            ::closedir(d);
        }
        return highest;
    }

    rlimit saved_{};
    std::vector<int> held_;
    bool ok_ = false;
};

}  // namespace testsupport
