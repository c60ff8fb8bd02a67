// Test helper: a fresh folder below the system's temporary folder. When none can be
// made (a full disk), the test fails with the reason instead of crashing on a null name.
#pragma once

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

namespace testsupport {

inline std::filesystem::path make_temp_dir(const std::string& prefix) {
    std::string name = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (!::mkdtemp(name.data()))
        throw std::runtime_error("cannot make a temporary folder " + name + ": " + std::strerror(errno));
    return name;
}

// A fresh folder removed with its contents when this goes: held in a function's static,
// a folder for the whole run that the process's exit removes.
class ScopedTempDir {
public:
    explicit ScopedTempDir(const std::string& prefix) : path_(make_temp_dir(prefix)) {}
    ~ScopedTempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    ScopedTempDir(const ScopedTempDir&) = delete;
    ScopedTempDir& operator=(const ScopedTempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace testsupport
