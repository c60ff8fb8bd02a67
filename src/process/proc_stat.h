// The fields of /proc/<pid>/stat this layer reads: which group and session a process
// is in, whether it still runs, and when it started (with its number, the identity
// of a process: a number may be given again once its process is gone).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string_view>

namespace process {

struct ProcStat {
    char state = 0;  // 'Z' and 'X': ended, not yet collected by its parent
    pid_t ppid = 0, pgrp = 0, session = 0;
    // Clock ticks after boot.
    std::uint64_t start_time = 0;

    bool running() const { return state != 'Z' && state != 'X'; }
};

// None once the process is gone (or /proc cannot tell).
std::optional<ProcStat> read_proc_stat(pid_t pid);
// The text of such a file: "pid (name) state ppid pgrp session ...", where the name
// may hold anything, parentheses and spaces included. None when it does not parse.
std::optional<ProcStat> parse_proc_stat(std::string_view text);

}  // namespace process
