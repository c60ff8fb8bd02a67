/*
 * Turns signal numbers and program results into short text; an exit code is reported ahead of a
 * signal, and neither gives "unknown status".
 */
#include "process/command.h"

#include <cstring>

#include <fmt/format.h>

namespace process {

std::string signal_name(int sig) {
    if (const char* abbrev = ::sigabbrev_np(sig)) return fmt::format("SIG{}", abbrev);
    return fmt::format("signal {}", sig);
}

std::string ExitStatus::describe() const {
    if (code) return fmt::format("exit code {}", *code);
    if (signal) return fmt::format("killed by {}", signal_name(signal));
    return "unknown status";
}

}  // namespace process
