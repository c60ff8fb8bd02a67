// Runs a program to its end: standard input fed from a text, both outputs drained
// continuously while only a bounded part is kept, an optional time limit, an optional
// limit on silence, and the caller's cancellation. A time-out, a silence past its
// limit or a cancel ends the whole process group, and so does a program that exited
// while a descendant still holds its output open.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "process/capture.h"
#include "process/child.h"
#include "process/command.h"
#include "util/expected.h"

namespace process {

struct RunOptions {
    // Written to standard input, which is then closed (the command's `in` must be Pipe).
    std::optional<std::string> input;
    // Zero: no limit.
    std::chrono::milliseconds timeout{0};
    // Zero: no limit. Otherwise the group is ended once the running program has written
    // nothing to either output for this long.
    std::chrono::milliseconds quiet{0};
    std::size_t out_limit = 64 * 1024;
    Capture::Keep out_keep = Capture::Keep::Head;
    // End the group as soon as standard output passes `out_limit` (the answer says
    // `out_truncated`), for a caller that needs the whole output or nothing.
    bool end_past_out_limit = false;
    std::size_t err_limit = 64 * 1024;
    Capture::Keep err_keep = Capture::Keep::Head;
    // How long output is still read after the program exited while something else
    // keeps its pipes open; then the group is ended.
    std::chrono::milliseconds linger{1000};
    // Between SIGTERM and SIGKILL when the group is ended.
    std::chrono::milliseconds grace = kDefaultGrace;
};

struct RunResult {
    ExitStatus status;
    std::string out, err;
    std::uint64_t out_total = 0, err_total = 0;
    bool out_truncated = false, err_truncated = false;
    bool timed_out = false;
    // Ended after `quiet` passed without output.
    bool stalled = false;
    // The caller's cancellation arrived (the group has been ended).
    bool cancelled = false;
    // The program exited but its pipes stayed open past `linger`.
    bool lingered = false;
};

// Fails only when the program cannot be started (the system's text). Cancelling the
// awaiting coroutine ends the group before the answer, which then says `cancelled`.
asio::awaitable<util::Expected<RunResult, std::string>> run(Command command, RunOptions options = {});

// `run` on the calling thread, which waits for the end: only for a step inside a
// library call that cannot give its thread back (a filter driver libgit2 calls for).
util::Expected<RunResult, std::string> run_here(Command command, RunOptions options = {});

}  // namespace process
