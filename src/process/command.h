// What to start: a program with its arguments (never through a shell unless the
// caller names one), environment changes, a working folder and what each of the
// three standard streams is connected to. Plus how a finished program ended.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace process {

enum class Stdio {
    Null,     // /dev/null
    Pipe,     // a pipe to this process
    Inherit,  // this process's own descriptor
};

struct Command {
    // A path, or a bare name looked up on the child's PATH.
    std::string program;
    std::vector<std::string> args;
    // Start from an empty environment instead of this process's.
    bool clear_env = false;
    // Removed, then added or replaced, in this order.
    std::vector<std::string> env_remove;
    std::vector<std::pair<std::string, std::string>> env;
    // Empty: this process's working folder.
    std::string cwd;
    Stdio in = Stdio::Null;
    Stdio out = Stdio::Pipe;
    Stdio err = Stdio::Pipe;
};

struct ExitStatus {
    // Set when the program exited on its own; `signal` when a signal ended it.
    std::optional<int> code;
    int signal = 0;

    bool success() const { return code && *code == 0; }
    // "exit code 3", "killed by SIGTERM", or "unknown status".
    std::string describe() const;
};

// "SIGTERM" for 15; "signal N" for a number without a name.
std::string signal_name(int sig);

}  // namespace process
