// Filter drivers of Git's configuration (filter.<name>.clean, .process, .required),
// run for the paths whose `filter` attribute names them. Registered with libgit2 once,
// so that what libgit2 stages from the working tree goes through the driver's clean
// command as with git, instead of being stored as it lies on disk (with Git LFS: the
// whole file instead of its pointer). The command runs through the shell in the
// working tree with "%f" replaced by the quoted path, the file's content on its
// standard input; it is ended once it writes nothing for the stall limit or more than
// the filter output limit (util/limits.h), and any failure, a missing program included,
// fails the libgit2 call with a text that names the driver, its command and the path.
// A driver with only a long-running `process` command is refused the same way. The
// smudge direction is left to libgit2 as before: a checkout writes the blob unchanged.
#pragma once

#include <optional>
#include <string>
#include <vector>

typedef struct git_config git_config;

namespace git {

struct FilterDriver {
    std::string name;
    std::string clean;    // empty when not configured
    std::string process;  // likewise
    bool required = false;
};

// The driver `name` as the configuration defines it; nothing when it defines neither
// a clean nor a process command and does not mark the driver required.
std::optional<FilterDriver> filter_driver(git_config* cfg, const std::string& name);

// The names of every driver `filter_driver` would answer for.
std::vector<std::string> filter_driver_names(git_config* cfg);

// The clean command line for `path`: "%f" becomes the path in single quotes, "%%" a "%".
std::string clean_command_line(const std::string& command, const std::string& path);

// Registers the driver filter with libgit2; once, from ensure_libgit2.
void register_filter_drivers();

}  // namespace git
