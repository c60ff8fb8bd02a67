// A folder that work is confined to: opened once with no link on the way, and every
// path below it resolved beneath that descriptor at use time, so "..", links that lead
// out and a root replaced after the check cannot reach outside. The editor, the Git
// commands and the agent's file tools work through one of these. Errors are errno
// values; beneath::is_escape tells a path that tried to leave.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "sys/atomic_file.h"
#include "sys/unique_fd.h"
#include "util/expected.h"

namespace sys {

class ConfinedRoot {
public:
    // `abs_dir` must be absolute and reached without any symbolic link.
    static util::Expected<ConfinedRoot, int> at(const std::filesystem::path& abs_dir);

    int fd() const { return fd_.get(); }

    // Opens `rel` beneath the root (an empty `rel` is the root itself); links are
    // followed only while they stay beneath it.
    util::Expected<UniqueFd, int> open(const std::filesystem::path& rel, int flags, mode_t mode = 0) const;

    // Replaces the content of the file `rel` atomically, keeping an existing file's
    // mode. A link standing at that name is written through (the file it leads to is
    // replaced, the link stays), and only when it resolves beneath the root.
    util::Expected<void, int> write_whole(const std::filesystem::path& rel, std::string_view data,
                                          const AtomicWriteOptions& options = {}) const;

    // Removes the entry `name` of the folder `parent_rel`: a file or a link itself
    // (`unlink`), or also a folder with everything below it (`remove_tree`).
    util::Expected<void, int> unlink(const std::filesystem::path& parent_rel, const std::string& name) const;
    util::Expected<void, int> remove_tree(const std::filesystem::path& parent_rel, const std::string& name) const;

private:
    explicit ConfinedRoot(UniqueFd fd) : fd_(std::move(fd)) {}
    // The open file `fd` relative to the root, as their names stand now.
    util::Expected<std::filesystem::path, int> relative_to_root(int fd) const;
    UniqueFd fd_;
};

}  // namespace sys
