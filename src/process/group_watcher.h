// A helper process that ends this process's groups once this process has ended,
// however it ended, SIGKILL included: the kernel's death signal reaches only our
// direct children, never what they started. The helper is the small program built
// beside the application; a program without one beside it re-runs itself with a
// hidden argument, taken before main runs. Nothing forks. The helper reads a pipe
// whose only write end is ours and is told each group we record and forget; when
// the pipe ends it ends every group still recorded that is still the one recorded
// (SIGTERM, a short grace, SIGKILL), and exits.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>

#include "process/recorded_group.h"
#include "sys/unique_fd.h"
#include "util/expected.h"

namespace process {

// The helper's whole work, on the read end `fd`: returns only by exiting.
[[noreturn]] void run_group_watcher(int fd);

class GroupWatcher {
public:
    // The error is the system's text.
    static util::Expected<GroupWatcher, std::string> start();

    GroupWatcher(GroupWatcher&& o) noexcept : pid_(std::exchange(o.pid_, -1)), pipe_(std::move(o.pipe_)) {}
    GroupWatcher& operator=(GroupWatcher&&) = delete;
    // Closing the pipe is what tells the watcher to act: a watcher dropped while this
    // process goes on would end groups still in use, so drop one only once it has gone.
    ~GroupWatcher();

    // False once the watcher has gone.
    bool add(const RecordedGroup& group);
    bool remove(pid_t pgid);

    pid_t pid() const { return pid_; }

private:
    GroupWatcher() = default;
    bool send(std::uint32_t op, const RecordedGroup& group);

    pid_t pid_ = -1;
    sys::UniqueFd pipe_;
};

}  // namespace process
