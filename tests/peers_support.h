// Locates the npm peers the protocol tests run (tests/peers) and the node program.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include "process/find_program.h"

namespace testsupport {

inline std::filesystem::path peers_dir() {
    const char* src = std::getenv("VOREL_SOURCE_DIR");
    return std::filesystem::path(src ? src : ".") / "tests" / "peers";
}

inline std::string node_program() {
    const char* path = std::getenv("PATH");
    return process::find_program("node", path ? path : "").value_or("node");
}

}  // namespace testsupport
