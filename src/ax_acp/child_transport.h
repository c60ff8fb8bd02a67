// The transport to an agent that runs as a child process: the protocol travels on
// the child's standard input and output, its standard error is read line by line
// into the log (debug level, each line bounded), and closing the transport ends
// the child: standard input is closed, then the whole process group is ended if
// the program has not exited within the grace period.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <asio/any_io_executor.hpp>

#include "jsonrpc/duplex.h"
#include "util/expected.h"

namespace acp {

struct ChildProgram {
    std::string program;
    std::vector<std::string> args;
    // Set in the child's environment, in order, over what this process passes on.
    std::vector<std::pair<std::string, std::string>> env;
    // Log target of the child's standard error lines.
    std::string stderr_target = "ax_acp_bridge::client";
    std::chrono::milliseconds grace{2000};
};

inline constexpr std::size_t kMaxStderrLine = 4096;

// Starts the program. The error is the system's text, e.g.
// "No such file or directory (os error 2)".
util::Expected<std::unique_ptr<jsonrpc::Duplex>, std::string> start_child_transport(const asio::any_io_executor& ex,
                                                                                    const ChildProgram& program);

}  // namespace acp
