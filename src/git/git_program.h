// The `git` program, and the commands Git's configuration names for it to run, built
// in one place: argv only, no terminal prompt, and none of the variables of this
// process's environment that select a repository (GIT_DIR, GIT_WORK_TREE,
// GIT_INDEX_FILE and the like), which would otherwise turn the program's work to
// whatever repository the application was started from. Local runs are bounded like
// every child process: ended after a stall without output, their outputs capped.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "process/run.h"

namespace git {

// The variables left out of every command built here.
const std::vector<std::string>& repository_variables();

// `git <args>` run in `folder`: standard input closed, both outputs piped.
process::Command git_command(const std::filesystem::path& folder, std::vector<std::string> args);

// `git <args>` for network work (a clone), run inside `folder` so that a relative
// address can never name a local repository: only the four network protocols are
// allowed (redirects included), the connect and stall bounds go through git's and
// ssh's own settings, ssh runs in batch mode, and only standard error is piped.
process::Command git_network_command(const std::filesystem::path& folder, std::vector<std::string> args);

// A command line of Git's configuration (a filter driver), run by the shell in
// `folder` as git runs it, with the same environment as the program.
process::Command configured_command(const std::filesystem::path& folder, std::string line);

// How long a local run (the program, or a filter driver) may write nothing before it is
// ended: the setting VOREL_GIT_STALL_S (once VOREL_GIT_STALL_SECS, still read), 60
// seconds unless set.
std::chrono::milliseconds local_stall();

// The bounds of a local run of the program: ended after `local_stall` without output,
// standard output kept up to `out_limit` (and ended past it), the tail of standard error.
process::RunOptions local_run_options(std::size_t out_limit = 64 * 1024);

// The last few lines the program wrote to standard error as a terminal shows them (a
// progress meter redraws its line after each "\r"), with any user-info masked.
std::string last_lines(std::string_view err, std::size_t count = 4);

// Why a local run failed, for an error text ("git status: ..."), or empty when it
// succeeded: the program's last lines of standard error, or the bound that ended it.
std::string run_failure(const process::RunResult& r, std::string_view what);

}  // namespace git
