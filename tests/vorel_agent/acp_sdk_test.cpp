// The protocol SDK's client drives the agent task over standard input and output
// (the Claude profile, its model a mock OpenAI-compatible server) through the
// methods in turn; every message both ways is checked against the protocol schema.
#include <netinet/in.h>
#include <sys/socket.h>

#include <thread>

#include <gtest/gtest.h>

#include "support.h"
#include "support/peer_process.h"

namespace {

using namespace provtest;
namespace fs = std::filesystem;

int free_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

TEST(AcpSdk, EveryMethodInTurn) {
    TempDir dir;
    EnvGuard env;
    write_file(dir / "mock.yaml", R"(rules:
  - path: "/v1/chat/completions"
    match: "@"
    response:
      status: 200
      content: |
        {"id":"x","object":"chat.completion","model":"m","choices":[{"message":{"role":"assistant","content":"Hi from the model"},"finish_reason":"stop"}]}
)");
    const int port = free_port();
    env.set("HOST", "127.0.0.1");
    env.set("PORT", std::to_string(port));
    const auto peers = source_dir() / "tests/peers";
    testsupport::PeerProcess model(
        {"node", (peers / "node_modules/@dwmkerr/mock-llm/dist/main.js").string(), "--config", (dir / "mock.yaml").string()},
        false);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    fs::create_directories(dir / "cwd");
    write_file(dir / "data/env", "AX_CLAUDE_API_KEY=sk-test\n");
    env.set("AX_CLAUDE_DATA_DIR", (dir / "data").string());
    env.set("VOREL_ANTHROPIC_BASE_URL", "http://127.0.0.1:" + std::to_string(port) + "/v1");
    env.set("DRIVE_CWD", (dir / "cwd").string());
    testsupport::PeerProcess drive({"node", (peers / "providers/drive_agent.mjs").string(), STDIO_AGENT, "claude"});
    const auto seen = nlohmann::json::parse(drive.first_line());
    ASSERT_FALSE(seen.contains("failure")) << seen["failure"];
    EXPECT_EQ(seen["schemaErrors"], nlohmann::json::array());
    std::vector<std::string> events;
    for (const auto& e : seen["events"]) {
        std::string s = e;
        // Fresh session ids vary from run to run.
        if (s.starts_with("error session/close -32602 unknown session ")) s = "error session/close -32602 unknown session";
        events.push_back(s);
    }
    const std::vector<std::string> want = {
        "answer initialize",
        "answer session/new",
        "update available_commands_update",
        "answer authenticate",
        "error session/new -32602 cwd must be an absolute path",
        "answer session/new",
        "update available_commands_update",
        "update config_option_update",
        "answer session/set_config_option",
        "update config_option_update",
        "answer session/set_config_option",
        "error session/set_config_option -32602 unknown model nope",
        "update session_info_update",
        "update agent_message_chunk Hi from the model",
        "update session_info_update",
        "answer session/prompt",
        "answer session/list",
        "error session/list -32602 invalid cursor ",
        "update user_message_chunk hello",
        "update agent_message_chunk Hi from the model",
        "answer session/load",
        "update available_commands_update",
        "update agent_message_chunk Claude no longer has this conversation's history, so it starts fresh from here.",
        "answer session/resume",
        "update available_commands_update",
        "answer session/close",
        "answer session/delete",
        "error session/close -32602 unknown session",
        "answer session/delete",
        "answer logout",
    };
    EXPECT_EQ(events, want);
    EXPECT_EQ(seen["stopReason"], "end_turn");
    EXPECT_EQ(seen["options"], nlohmann::json::parse(R"(["model=\"claude-sonnet-5-5\"","auto_approve=false"])"));
    EXPECT_EQ(seen["flipped"], nlohmann::json::parse(R"(["model=\"claude-sonnet-5-5\"","auto_approve=true"])"));
    // Both sessions are listed (the one made before signing in too), ours once.
    ASSERT_EQ(seen["listed"].size(), 2u);
    EXPECT_NE(seen["listed"][0], seen["listed"][1]);
    EXPECT_EQ(seen["initialize"]["agentInfo"], nlohmann::json::parse(R"({"name":"claude","version":"1.4.1"})"));
}

}  // namespace
