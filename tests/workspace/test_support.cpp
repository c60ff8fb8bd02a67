/*
 * Lets tests use the real file system, git program and log while limiting what they leave behind.
 * TempDir, FileSizeLimit and LogCapture set something up in the constructor and take it back in
 * the destructor. The git helper calls isolate_git before each command, but only the first call
 * changes the environment, which then stays for the whole process. Captured log lines sit in
 * globals guarded by g_mu, so a new capture clears those of an earlier one.
 */
#include "workspace/test_support.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <csignal>

#include <array>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>

#include <mutex>

#include "git/setup.h"
#include "log/log.h"
#include "support/temp_dir.h"

namespace testsupport {

TempDir::TempDir() {
    // Resolves links in the temporary path, so that it can equal paths which the tested code has
    // resolved.
    path_ = fs::canonical(make_temp_dir("vorel-test"));
}

TempDir::~TempDir() {
    // Permissions come back first, because an ordinary user's rm can't empty a folder without
    // write and search permission.
    std::string cmd = "chmod -R u+rwx '" + path_.string() + "' 2>/dev/null; rm -rf '" + path_.string() + "'";
    (void)std::system(cmd.c_str());
}

void write_text(const fs::path& p, const std::string& content) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << content;
}

// A file that can't be opened gives an empty string, just like an empty file.
std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void isolate_git() {
    static bool done = false;
    if (done) return;
    done = true;
    static TempDir home;  // lives for the whole process; its exit removes it
    ::setenv("HOME", home.path().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home.path() / ".config").c_str(), 1);
    ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    ::setenv("GIT_AUTHOR_NAME", "Test", 1);
    ::setenv("GIT_AUTHOR_EMAIL", "test@example.invalid", 1);
    ::setenv("GIT_COMMITTER_NAME", "Test", 1);
    ::setenv("GIT_COMMITTER_EMAIL", "test@example.invalid", 1);
    write_text(home.path() / ".gitconfig", "[init]\n\tdefaultBranch = main\n[advice]\n\tdetachedHead = false\n");
    git::set_config_search_path(home.path());
}

std::string git(const fs::path& dir, const std::string& args) {
    isolate_git();
    std::string cmd = "cd '" + dir.string() + "' && git " + args + " 2>/dev/null";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(cmd.c_str(), "r"), ::pclose);
    std::string out;
    std::array<char, 4096> buf{};
    size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), pipe.get())) > 0) out.append(buf.data(), n);
    // release() gives up ownership so that the pipe is closed once, here, where the exit status
    // can be read.
    int status = ::pclose(pipe.release());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "git " << args << " failed in " << dir;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

FileSizeLimit::FileSizeLimit(unsigned long bytes) {
    rlimit old{};
    ::getrlimit(RLIMIT_FSIZE, &old);
    old_cur_ = old.rlim_cur;
    old_max_ = old.rlim_max;
    ::signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit drops. An unprivileged process could not raise a lowered hard limit
    // again in the destructor.
    rlimit lim{bytes, old.rlim_max};
    ::setrlimit(RLIMIT_FSIZE, &lim);
}

FileSizeLimit::~FileSizeLimit() {
    rlimit lim{old_cur_, old_max_};
    ::setrlimit(RLIMIT_FSIZE, &lim);
}

namespace {
std::mutex g_mu;
std::vector<std::string> g_lines;
}  // namespace

LogCapture::LogCapture() {
    {
        std::lock_guard lock(g_mu);
        g_lines.clear();
    }
    vlog::set_observer([](vlog::Level, std::string_view target, std::string_view message) {
        std::lock_guard lock(g_mu);
        g_lines.push_back(std::string(target) + ": " + std::string(message));
    });
}

LogCapture::~LogCapture() { vlog::set_observer({}); }

// Returns a copy, so callers can read it while other threads keep logging.
std::vector<std::string> LogCapture::lines() const {
    std::lock_guard lock(g_mu);
    return g_lines;
}

bool LogCapture::contains(const std::string& needle) const {
    for (const auto& l : lines())
        if (l.find(needle) != std::string::npos) return true;
    return false;
}

}  // namespace testsupport
