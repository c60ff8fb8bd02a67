// Repositories built by the `git` program (isolated home, no system configuration)
// for the Git library's tests; `git` is also the oracle that checks the results.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "workspace/test_support.h"

namespace gitfixture {

namespace fs = std::filesystem;
inline std::string git_cli(const fs::path& dir, const std::string& args) { return testsupport::git(dir, args); }
using testsupport::read_text;
using testsupport::write_text;

class GitTest : public ::testing::Test {
protected:
    void SetUp() override { testsupport::isolate_git(); }

    // `git init` on the branch main.
    fs::path make_repo(const std::string& name);
    // A bare repository.
    fs::path make_bare(const std::string& name);
    // Writes the file and commits everything with `message`.
    void commit_file(const fs::path& repo, const std::string& file, const std::string& content,
                     const std::string& message = "");
    // Exit status of `git <args>` in `dir` (output dropped), for commands expected to fail.
    int git_status_code(const fs::path& dir, const std::string& args);

    testsupport::TempDir t;
};

// Sets an environment variable for its own lifetime (then unsets it).
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) { ::setenv(name, value.c_str(), 1); }
    ~ScopedEnv() { ::unsetenv(name_); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
};

// Runs a shell command; answers its exit status.
int sh(const std::string& command);

}  // namespace gitfixture
