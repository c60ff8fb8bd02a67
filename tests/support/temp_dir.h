// Test helper: a fresh folder below the system's temporary folder. When none can be
// made (a full disk), the test fails with the reason instead of crashing on a null name.
#pragma once

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace testsupport {

inline std::filesystem::path make_temp_dir(const std::string& prefix) {
    std::string name = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (!::mkdtemp(name.data()))
        throw std::runtime_error("cannot make a temporary folder " + name + ": " + std::strerror(errno));
    return name;
}

}  // namespace testsupport
