// Temporary folders and running ssh-keygen for the SSH key tests.
#pragma once

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "support/temp_dir.h"

namespace ssh_test {

struct TempDir {
    std::filesystem::path path;
    TempDir() {
        path = testsupport::make_temp_dir("vorel-ssh");
    }
    ~TempDir() {
        // With the error code overload, a failed removal throws nothing out of the destructor.
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

struct RunResult {
    // Stays -1 when popen fails, and is also -1 when a signal ended the shell, so 0 to 255 are
    // real exit codes.
    int status = -1;
    std::string out;
};

// Runs a shell command line built from paths the test itself chose.
inline RunResult run(const std::string& command) {
    RunResult r;
    FILE* p = ::popen((command + " 2>&1").c_str(), "r");
    if (!p) return r;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    // The pipe is read to its end first, so the command cannot block on a full one; pclose then
    // waits for the shell and yields its wait status.
    int st = ::pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

// The path must hold no single quote, which would end the quoting early.
inline std::string quoted(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

inline std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_file(const std::filesystem::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
}

inline mode_t mode_of(const std::filesystem::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    // Drops the file type and keeps the permission, set-id and sticky bits.
    return st.st_mode & 07777;
}

}  // namespace ssh_test
