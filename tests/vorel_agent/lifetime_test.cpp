// The agent process with MCP servers over stdio: however it ends, nothing it started
// is left running, even a server that ignores the end of its input. A SIGTERM ends
// every server's whole process group in order; after a SIGKILL the group watcher
// ends them, the processes the servers started included.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "peers_support.h"
#include "process/spawn.h"
#include "support/processes.h"
#include "support.h"

extern char** environ;

namespace {

using namespace provtest;
namespace fs = std::filesystem;

// The children of `parent`, read from /proc, but for the group watcher.
std::vector<pid_t> children_of(pid_t parent) {
    std::vector<pid_t> out;
    for (const auto& e : fs::directory_iterator("/proc")) {
        const std::string name = e.path().filename();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string text = testsupport::proc_file(e.path() / "stat");
        auto close = text.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        int ppid = 0;
        if (std::sscanf(text.c_str() + close + 1, " %c %d", &state, &ppid) != 2 || ppid != parent || state == 'Z')
            continue;
        if (testsupport::proc_file(e.path() / "cmdline").find("vorel-watcher") == std::string::npos)
            out.push_back(std::stoi(name));
    }
    return out;
}

// The stdio agent with its input and output on pipes, in a group of its own.
struct Agent {
    pid_t pid = -1;
    int in = -1, out = -1;
    std::string buffered;

    explicit Agent(const std::string& profile) {
        int to[2], from[2];
        EXPECT_EQ(::pipe2(to, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(from, O_CLOEXEC), 0);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, to[0], 0);
        posix_spawn_file_actions_adddup2(&fa, from[1], 1);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attr, 0);
        const char* argv[] = {STDIO_AGENT, profile.c_str(), nullptr};
        EXPECT_EQ(::posix_spawn(&pid, STDIO_AGENT, &fa, &attr, const_cast<char**>(argv), environ), 0);
        posix_spawn_file_actions_destroy(&fa);
        posix_spawnattr_destroy(&attr);
        ::close(to[0]);
        ::close(from[1]);
        in = to[1];
        out = from[0];
    }
    ~Agent() {
        ::kill(-pid, SIGKILL);
        ::waitpid(pid, nullptr, WNOHANG);
        ::close(in);
        ::close(out);
    }
    void send(const nlohmann::json& msg) {
        std::string line = msg.dump() + "\n";
        ASSERT_EQ(::write(in, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    }
    // The answer to request `id`; what comes before it is passed over.
    nlohmann::json answer(int id) {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < end) {
            for (auto nl = buffered.find('\n'); nl != std::string::npos; nl = buffered.find('\n')) {
                auto msg = nlohmann::json::parse(buffered.substr(0, nl), nullptr, false);
                buffered.erase(0, nl + 1);
                if (msg.is_object() && msg.value("id", -1) == id && !msg.contains("method")) return msg;
            }
            pollfd p{out, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            char buf[4096];
            ssize_t n = ::read(out, buf, sizeof buf);
            if (n <= 0) break;
            buffered.append(buf, static_cast<std::size_t>(n));
        }
        return nullptr;
    }
};

bool group_ends(pid_t group) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < end) {
        if (process::live_group_members(group).empty()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

class AgentLifetime : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        env.set("AX_CLAUDE_DATA_DIR", (dir / "claude").string());
        write_file(dir / "claude/env", "AX_CLAUDE_API_KEY=sk-test\n");
        env.set("VOREL_ANTHROPIC_BASE_URL", "http://127.0.0.1:9/v1");
        fs::create_directories(dir / "cwd");
    }
    TempDir dir;
    EnvGuard env;
};

TEST_P(AgentLifetime, NoServerOutlivesTheAgent) {
    const int sig = GetParam();
    const std::string everything =
        (testsupport::peers_dir() / "node_modules/@modelcontextprotocol/server-everything/dist/index.js").string();
    const std::string node = testsupport::node_program();
    Agent agent("claude");
    agent.send({{"jsonrpc", "2.0"}, {"id", 1}, {"method", "initialize"}, {"params", {{"protocolVersion", 1}, {"clientCapabilities", nlohmann::json::object()}}}});
    ASSERT_TRUE(agent.answer(1).contains("result"));
    // A real server, one that ignores the end of its input and SIGTERM, and the
    // same below a shell that stays its parent.
    const std::string stubborn = (testsupport::peers_dir() / "mcp/fixture_server.mjs").string();
    const auto none = nlohmann::json::array();
    const auto servers = nlohmann::json::array({
        {{"name", "everything"}, {"command", node}, {"args", {everything, "stdio"}}, {"env", none}},
        {{"name", "stubborn"}, {"command", node}, {"args", {stubborn, "hang-close"}}, {"env", none}},
        {{"name", "wrapped"}, {"command", "/bin/sh"}, {"args", {"-c", "\"$0\" \"$1\" \"$2\"; exit 0", node, stubborn, "hang-close"}},
         {"env", none}},
    });
    agent.send({{"jsonrpc", "2.0"}, {"id", 2}, {"method", "session/new"},
                {"params", {{"cwd", fs::canonical(dir / "cwd").string()}, {"mcpServers", servers}}}});
    auto opened = agent.answer(2);
    ASSERT_TRUE(opened.contains("result")) << opened.dump();
    // Each server leads a process group of its own.
    const auto started = children_of(agent.pid);
    // However the test ends, no server is left behind: one that outlived the agent
    // would hold the runner's output open.
    struct EndGroups {
        const std::vector<pid_t>& groups;
        ~EndGroups() {
            for (pid_t g : groups) ::kill(-g, SIGKILL);
        }
    } end_groups{started};
    ASSERT_EQ(started.size(), 3u);
    std::size_t all = 0;
    for (pid_t g : started) all += process::live_group_members(g).size();
    EXPECT_EQ(all, 4u);  // three servers and the shell

    ASSERT_EQ(::kill(agent.pid, sig), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(agent.pid, &status, 0), agent.pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
    for (pid_t g : started) EXPECT_TRUE(group_ends(g)) << "group " << g << " after signal " << sig;
}

INSTANTIATE_TEST_SUITE_P(Signals, AgentLifetime, ::testing::Values(SIGTERM, SIGKILL));

}  // namespace
