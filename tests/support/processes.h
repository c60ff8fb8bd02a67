// Test helper: how many processes other than this one hold a text in their command
// line (to show that nothing a test started is left running).
#pragma once

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "sys/read_file.h"

namespace testsupport {

// The text of a /proc file, or "" once the process is gone: a stream would throw
// (reading the file of a process that has just ended fails), and on a busy machine
// processes end all the time.
inline std::string proc_file(const std::filesystem::path& path) {
    return sys::read_regular_file(path).value_or(std::string());
}

inline std::size_t processes_naming(const std::string& text) {
    std::size_t n = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string pid = entry.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos || pid == std::to_string(::getpid())) continue;
        std::string cmdline = proc_file(entry.path() / "cmdline");
        std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
        if (cmdline.find(text) != std::string::npos) ++n;
    }
    return n;
}

// Waits (30 s at most) until no other process holds the text; true when none does.
inline bool no_process_names(const std::string& text) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (processes_naming(text) > 0) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

}  // namespace testsupport
