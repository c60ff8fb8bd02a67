// Against a real OpenAI-compatible mock server from npm (@dwmkerr/mock-llm).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "ax_acp/agent/agent.h"
#include "ax_acp/llm/llm_client.h"
#include "support.h"
#include "support/free_port.h"

extern char** environ;

namespace {

using namespace ax_acp;
using json = nlohmann::ordered_json;

using testsupport::free_port;
using testsupport::port_accepts;

// Each test gets its own server process, temporary folder and environment guard. SetUp returns
// with the server accepting connections or fails the test, so the test bodies can use base()
// straight away.
class MockLlm : public ::testing::Test {
protected:
    void SetUp() override {
        const char* src = std::getenv("VOREL_SOURCE_DIR");
        ASSERT_NE(src, nullptr);
        const std::filesystem::path main =
            std::filesystem::path(src) / "tests/peers/node_modules/@dwmkerr/mock-llm/dist/main.js";
        ASSERT_TRUE(std::filesystem::exists(main)) << "run scripts/test.sh once to install the test peers";
        // The reply text has 26 characters, so at six characters a chunk it goes out in five
        // pieces (four of 6 and one of 2). At 150 ms between pieces that is about 600 ms of
        // streaming, which leaves room for the timing checks in the first test.
        axtest::write_file(dir_ / "mock.yaml", R"(streaming:
  chunkSize: 6
  chunkIntervalMs: 150
rules:
  - path: "/v1/chat/completions"
    match: "@"
    response:
      status: 200
      content: |
        {"id":"x","object":"chat.completion","model":"m","choices":[{"message":{"role":"assistant","content":"Streaming from a real peer"},"finish_reason":"stop"}]}
  - path: "/v1/models"
    match: "@"
    response:
      status: 200
      content: |
        {"object":"list","data":[{"id":"zeta","object":"model"},{"id":"alpha","object":"model","owned_by":"o"}]}
)");
        // These strings own the characters that argv points into, so they have to stay alive
        // through every spawn attempt below.
        const std::string script = main.string(), config = (dir_ / "mock.yaml").string();
        char* argv[] = {const_cast<char*>("node"), const_cast<char*>(script.c_str()), const_cast<char*>("--config"),
                        const_cast<char*>(config.c_str()), nullptr};
        // A free port can be taken by another test before the server binds it (the
        // server then exits), and a loaded machine starts node slowly.
        for (int attempt = 0; attempt < 3 && !port_accepts(port_); ++attempt) {
            port_ = free_port();
            // The child gets its address through the inherited environment, so both variables must
            // be set before the spawn, and again on each attempt because the port changes.
            env_.set("HOST", "127.0.0.1");
            env_.set("PORT", std::to_string(port_));
            posix_spawn_file_actions_t fa;
            posix_spawn_file_actions_init(&fa);
            posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
            ASSERT_EQ(posix_spawnp(&pid_, "node", &fa, nullptr, argv, environ), 0);
            posix_spawn_file_actions_destroy(&fa);
            // Up to 600 polls of 50 ms give the server roughly 30 seconds to come up.
            for (int i = 0; i < 600 && !port_accepts(port_); ++i) {
                // WNOHANG makes this a poll: it returns the pid once the child has exited, and
                // reaps it too. Setting pid_ to -1 then keeps later code from signalling a number
                // the system may already have reused.
                if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
                    pid_ = -1;
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            // A child that still runs without accepting is stopped and reaped here, since the next
            // attempt overwrites pid_ and would lose track of it.
            if (pid_ > 0 && !port_accepts(port_)) {
                ::kill(pid_, SIGTERM);
                ::waitpid(pid_, nullptr, 0);
                pid_ = -1;
            }
        }
        ASSERT_TRUE(port_accepts(port_));
    }
    void TearDown() override {
        // The guard matters because kill() with -1 signals every process the user is allowed to
        // signal.
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_) + "/v1"; }

    axtest::TempDir dir_;
    axtest::EnvGuard env_;
    int port_ = 0;
    pid_t pid_ = -1;
};

TEST_F(MockLlm, TextReachesTheCallbackBeforeTheStreamEnds) {
    LlmClient client = new_llm_client(ProviderConfig{base(), "m", "k", ProviderKind::OpenAi});
    std::vector<std::chrono::steady_clock::time_point> times;
    std::string text;
    // Starting as a failure means the assertion below fails if the coroutine does not assign a
    // result.
    Result<Completion> result = fail("not run");
    auto make = [&]() -> asio::awaitable<void> {
        DeltaCallback cb = [&](const StreamDelta& d) {
            text += d.text;
            times.push_back(std::chrono::steady_clock::now());
        };
        std::vector<json> messages = {json{{"role", "user"}, {"content", "hi"}}};
        result = co_await stream_chat_completion(client, "m", std::move(messages), json::array(), std::move(cb));
    };
    axtest::run_sync(make);
    const auto end = std::chrono::steady_clock::now();
    ASSERT_TRUE(result) << result.error().chain_text();
    EXPECT_EQ(result->content, "Streaming from a real peer");
    EXPECT_EQ(text, result->content);
    ASSERT_GT(times.size(), 2u);
    // The first delta must come well before the end. A client that buffered the whole answer would
    // call back just before returning, and this gap would be near zero.
    EXPECT_GT(end - times.front(), std::chrono::milliseconds(300));
}

TEST_F(MockLlm, ModelsFeedTheModelList) {
    env_.set("AXT_DATA_DIR", dir_.path().string());
    env_.set("AXT_MODEL", "mine");
    // Clearing these keeps settings from the developer's own shell out of the model list.
    env_.set("AXT_MODELS", std::nullopt);
    env_.set("AXT_PROVIDER", std::nullopt);
    env_.set("VELT_API_KEY", std::nullopt);
    env_.set("OPENAI_API_KEY", "k");
    env_.set("OPENAI_BASE_URL", base());
    struct P : AgentProfile {
        AgentInfo info() const override { return {"axt", "Axt", "1", "AXT", "axt", "m0"}; }
        std::string system_prompt(const SystemPromptContext&) const override { return ""; }
        std::vector<std::shared_ptr<ToolSet>> tool_sets() const override { return {}; }
    };
    auto agent = build_agent(std::make_shared<P>(), false, "app");
    std::vector<std::string> list;
    auto make = [&]() -> asio::awaitable<void> { list = co_await list_models(agent); };
    axtest::run_sync(make);
    // The configured model leads, followed by the server's ids in sorted order: the server sends
    // zeta before alpha. The profile's "m0" does not appear, as AXT_MODEL is set.
    EXPECT_EQ(list, (std::vector<std::string>{"mine", "alpha", "zeta"}));
}

}  // namespace
