/*
 * Runs the shell and git on behalf of the tests: repositories are created under the fixture's
 * temporary directory `t`, filled by commits, and queried by exit status alone.
 */
#include "git_fixture.h"

#include <sys/wait.h>

#include <cstdlib>

namespace gitfixture {

int sh(const std::string& command) {
    int status = std::system(command.c_str());
    // std::system returns a wait status rather than the exit code, so on Linux `exit 1` arrives as
    // 256 and must be decoded; a child killed by a signal gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

fs::path GitTest::make_repo(const std::string& name) {
    fs::path dir = t / name;
    fs::create_directories(dir);
    git_cli(dir, "init -q -b main");
    return dir;
}

fs::path GitTest::make_bare(const std::string& name) {
    fs::path dir = t / name;
    fs::create_directories(dir);
    git_cli(dir, "init -q --bare -b main");
    return dir;
}

void GitTest::commit_file(const fs::path& repo, const std::string& file, const std::string& content,
                          const std::string& message) {
    fs::create_directories((repo / file).parent_path());
    write_text(repo / file, content);
    git_cli(repo, "add -A");
    git_cli(repo, "commit -q -m '" + (message.empty() ? file : message) + "'");
}

int GitTest::git_status_code(const fs::path& dir, const std::string& args) {
    return sh("cd '" + dir.string() + "' && git " + args + " >/dev/null 2>&1");
}

}  // namespace gitfixture
