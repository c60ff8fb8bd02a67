/*
 * Checks how a built agent takes its provider, credentials and data folder from the environment,
 * and from which source its model list comes. Each case first sets the environment through `Env`
 * and then builds an agent from a small profile. A fake server on the local machine gives queued
 * replies in order and records the requests, so a test can tell a cached answer from a fresh one.
 * Log lines are captured to check that warnings appear just when they should.
 */
#include <gtest/gtest.h>

#include "ax_acp/agent/agent.h"
#include "fake_llm.h"
#include "support.h"

namespace {

using namespace ax_acp;
using json = nlohmann::ordered_json;
using axtest::FakeLlm;

// A sign-in that offers no provider settings, only a model list the test can fill in. Left unset,
// the list counts as absent and not as empty.
struct ListAuth : ProfileAuth {
    std::optional<std::vector<std::string>> list;
    AuthMethod auth_method() const override { return {"x", "X", std::nullopt}; }
    std::optional<ProviderConfig> provider_config() const override { return std::nullopt; }
    std::optional<std::vector<std::string>> models() const override { return list; }
};

// `sign_in` is null unless a test sets it, so by default the agent has no sign-in and depends on
// the environment alone.
struct Profile : AgentProfile {
    std::shared_ptr<ProfileAuth> sign_in;
    AgentInfo info() const override { return {"axt", "Axt", "1.0", "AXT", "axt", "m0"}; }
    std::string system_prompt(const SystemPromptContext&) const override { return "s"; }
    std::vector<std::shared_ptr<ToolSet>> tool_sets() const override { return {}; }
    std::shared_ptr<ProfileAuth> auth() const override { return sign_in; }
};

// `env` is declared after `dir`, so it is destroyed first, while the folder still exists.
struct Env {
    axtest::TempDir dir;
    axtest::EnvGuard env;
    explicit Env(const std::string& base, const std::string& model = "cur") {
        // Settings of the person or machine running the tests could change the provider or the
        // model list, so they are removed before the test's own values are set.
        for (const char* n : {"AXT_PROVIDER", "AXT_BASE_URL", "VELT_API_KEY", "OPENAI_MODEL", "AXT_MODELS"}) env.set(n, std::nullopt);
        env.set("AXT_DATA_DIR", dir.path().string());
        env.set("AXT_MODEL", model);
        env.set("OPENAI_API_KEY", "k");
        env.set("OPENAI_BASE_URL", base);
    }
};

std::vector<std::string> models(const std::shared_ptr<BuiltinAgent>& agent) {
    std::vector<std::string> out;
    auto make = [&]() -> asio::awaitable<void> { out = co_await list_models(agent); };
    axtest::run_sync(make);
    return out;
}

TEST(Agent, BuildReloadAndReadiness) {
    FakeLlm server;
    Env e(server.base_url());
    auto agent = build_agent(std::make_shared<Profile>(), true, "app");
    EXPECT_EQ(agent->data_dir, e.dir.path());
    EXPECT_EQ(agent->store.folder(), e.dir / "sessions");
    EXPECT_EQ(agent->host_label, "app");
    EXPECT_TRUE(agent->default_auto_approve);
    EXPECT_TRUE(provider_ready(*agent));
    EXPECT_EQ(current_model_id(*agent), "cur");

    axtest::LogCapture log;
    auto before = current_llm_client(*agent).http;
    // A marker in the cache: it must survive a reload that finds nothing changed and be gone after
    // one that replaces the provider.
    agent->model_cache = std::vector<std::string>{"x"};
    EXPECT_TRUE(reload_provider_if_changed(*agent));
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(current_llm_client(*agent).http, before);
    EXPECT_TRUE(agent->model_cache);

    // A new key must give a new HTTP client, drop the cached models, which may differ for the new
    // credentials, and log exactly one line.
    e.env.set("OPENAI_API_KEY", "k2");
    EXPECT_TRUE(reload_provider_if_changed(*agent));
    EXPECT_EQ(log.lines(), std::vector<std::string>{"INFO ax_acp::agent: credentials changed; reloading provider openai"});
    EXPECT_NE(current_llm_client(*agent).http, before);
    EXPECT_FALSE(agent->model_cache);

    // Without a key the provider is not ready and the reload reports false. The local provider
    // then works without any key.
    e.env.set("OPENAI_API_KEY", std::nullopt);
    EXPECT_FALSE(reload_provider_if_changed(*agent));
    e.env.set("AXT_PROVIDER", "local");
    EXPECT_TRUE(reload_provider_if_changed(*agent));

    EXPECT_EQ(session_scratch_dir(*agent, "0b5e0f0e-1c1d-4e8a-9a7a-1f2e3d4c5b6a"),
              e.dir / "scratch" / "0b5e0f0e-1c1d-4e8a-9a7a-1f2e3d4c5b6a");
    // The id becomes a folder name under `scratch`, so a dot, a slash or an empty id gives no
    // folder at all.
    for (const char* bad : {"a.b", "a/b", ""}) EXPECT_FALSE(session_scratch_dir(*agent, bad));
}

TEST(Agent, ModelListSourcesOrderAndCache) {
    FakeLlm server;
    {
        Env e(server.base_url(), "x");
        server.push(FakeLlm::body(200, R"({"object":"list","data":[{"id":"b"},{"id":"a","owned_by":null},{"id":"c"}]})"));
        auto agent = build_agent(std::make_shared<Profile>(), false, "app");
        // The current model "x" is missing from the server's reply, so it is put in front; the
        // others follow sorted. The second call must come from the cache, as the request count of
        // 1 below shows.
        EXPECT_EQ(models(agent), (std::vector<std::string>{"x", "a", "b", "c"}));
        EXPECT_EQ(models(agent), (std::vector<std::string>{"x", "a", "b", "c"}));
        ASSERT_EQ(server.seen().size(), 1u);
        EXPECT_EQ(server.seen()[0].path, "/v1/models");
        EXPECT_NE(server.seen()[0].head.find("Authorization: Bearer k"), std::string::npos);
        clear_model_cache(*agent);
        // The server refuses the key first, and the agent must then ask again without an
        // Authorization header. Together with the first listing this makes 3 requests. "x" is in
        // the list this time, so it stays in its sorted place after "pub".
        server.push(FakeLlm::body(401, "{}"));
        server.push(FakeLlm::body(200, R"({"data":[{"id":"x"},{"id":"pub"}]})"));
        EXPECT_EQ(models(agent), (std::vector<std::string>{"pub", "x"}));
        ASSERT_EQ(server.seen().size(), 3u);
        EXPECT_EQ(server.seen()[2].head.find("Authorization"), std::string::npos);
    }
    {
        Env e(server.base_url(), "b");
        // Blanks around names are cut and empty entries dropped, which leaves "a" and "b".
        e.env.set("AXT_MODELS", " a, ,b ,,");
        auto agent = build_agent(std::make_shared<Profile>(), false, "app");
        EXPECT_EQ(models(agent), (std::vector<std::string>{"a", "b"}));
    }
    {
        Env e(server.base_url(), "m2");
        auto profile = std::make_shared<Profile>();
        auto auth = std::make_shared<ListAuth>();
        auth->list = std::vector<std::string>{"m1", "m2"};
        profile->sign_in = auth;
        // Set to show that the list from the sign-in wins over this variable.
        e.env.set("AXT_MODELS", "ignored");
        EXPECT_EQ(models(build_agent(profile, false, "app")), (std::vector<std::string>{"m1", "m2"}));
    }
    {
        Env e(server.base_url(), "cur");
        e.env.set("AXT_PROVIDER", "local");
        axtest::LogCapture log;
        // The server is shared by all the blocks and its record keeps growing, so the count is
        // compared with its value before the call and not with 0.
        const size_t before = server.seen().size();
        EXPECT_EQ(models(build_agent(std::make_shared<Profile>(), false, "app")), std::vector<std::string>{"cur"});
        EXPECT_EQ(server.seen().size(), before);
        EXPECT_TRUE(log.lines().empty());
    }
    {
        Env e(server.base_url(), "cur");
        // One entry without an `id` spoils the whole reply: the list falls back to the current
        // model, with one warning that gives the reason.
        server.push(FakeLlm::body(200, R"({"data":[{"owned_by":"o"}]})"));
        axtest::LogCapture log;
        auto agent = build_agent(std::make_shared<Profile>(), false, "app");
        EXPECT_EQ(models(agent), std::vector<std::string>{"cur"});
        ASSERT_EQ(log.lines().size(), 1u);
        EXPECT_TRUE(log.lines()[0].starts_with(
            "WARN ax_acp::agent: listing models failed, offering only cur: parsing models response: missing field `id`"))
            << log.lines()[0];
        server.push(FakeLlm::body(404, ""));
        // Clears whatever the first listing left behind, so that the second one asks the server
        // and meets the 404.
        clear_model_cache(*agent);
        EXPECT_EQ(models(agent), std::vector<std::string>{"cur"});
        EXPECT_EQ(log.lines()[1],
                  "WARN ax_acp::agent: listing models failed, offering only cur: models endpoint returned 404 Not Found: Not Found");
    }
}

}  // namespace
