// Fixtures for the workspace and editor tests: temporary folders, files, an isolated
// `git` program, a captured log.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

namespace fs = std::filesystem;

// A fresh folder under the system's temporary folder, removed (read-only parts too)
// when the fixture ends.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return path_; }
    fs::path operator/(const fs::path& p) const { return path_ / p; }

private:
    fs::path path_;
};

void write_text(const fs::path& p, const std::string& content);
std::string read_text(const fs::path& p);

// Points HOME at a temporary folder, sets GIT_CONFIG_NOSYSTEM and libgit2's search
// paths, and gives git a fixed identity, for the lifetime of the process.
void isolate_git();

// Runs `git <args>` in `dir`; answers its standard output with the final line feed
// removed. Fails the current test when git exits with an error.
std::string git(const fs::path& dir, const std::string& args);

// Lowers RLIMIT_FSIZE (SIGXFSZ ignored) so that larger writes fail with EFBIG; this
// makes write failures reproducible even for root.
class FileSizeLimit {
public:
    explicit FileSizeLimit(unsigned long bytes);
    ~FileSizeLimit();

private:
    unsigned long old_cur_, old_max_;
};

// Log records written while the capture lives, as "target: message" texts.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    std::vector<std::string> lines() const;
    bool contains(const std::string& needle) const;
};

}  // namespace testsupport
