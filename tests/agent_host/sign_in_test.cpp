/*
 * Runs the status, sign-in and sign-out commands against a host built on replaceable provider
 * hooks, with one scenario agent behind both the built-in and the adapter launch. Tests change the
 * shared login value, then read the sign-in counter and the line count of the starts file to tell
 * which route a command took and whether it launched an agent. A built-in agent is reached through
 * an in-memory pair pumped to its child process, while the Claude adapter is launched externally.
 */
#include <gtest/gtest.h>

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/this_coro.hpp>

#include "agent_host/sign_in.h"
#include "host_fixture.h"
#include "support/temp_dir.h"

using namespace hosttest;
using agent_host::Backend;
using Login = agent_host::ProviderHooks::ClaudeLogin;
namespace fs = std::filesystem;

namespace {

// Copies bytes one way until a read gives zero bytes or either side throws. Both ends are closed
// however the loop stops, so that the pump running the other way ends too; each end is thus closed
// once by each pump.
asio::awaitable<void> pump(std::shared_ptr<jsonrpc::Duplex> from, std::shared_ptr<jsonrpc::Duplex> to) {
    std::vector<char> buf(65536);
    try {
        while (true) {
            auto n = co_await from->read_some(buf.data(), buf.size());
            if (n == 0) break;
            co_await to->write(std::string_view(buf.data(), n));
        }
    } catch (...) {
    }
    from->close();
    to->close();
}

// Stands in for the built-in agent: the scenario agent joined to the in-memory pair.
agent_host::InProcessRunner scenario_in_process(Scenario s) {
    return [s](std::unique_ptr<jsonrpc::Duplex> end,
               std::string) -> asio::awaitable<util::Expected<void, jsonrpc::Error>> {
        using namespace asio::experimental::awaitable_operators;
        auto ex = co_await asio::this_coro::executor;
        auto child = acp::start_child_transport(ex, scenario_launch(s).program);
        if (!child) co_return util::unexpected(jsonrpc::Error::internal_error(Json(child.error())));
        std::shared_ptr<jsonrpc::Duplex> a(std::move(end)), b(std::move(*child));
        // The && finishes only when both directions have, and pump swallows its exceptions, so
        // neither direction cancels the other: the closes inside pump are what end the pair.
        auto both = pump(a, b) && pump(b, a);
        co_await std::move(both);
        co_return util::Expected<void, jsonrpc::Error>{};
    };
}

struct Fixture {
    fs::path dir;
    Window window;
    // Shared with the hooks, so a test can change it after the host is built. The initial Unknown
    // makes claude_sign_in fail.
    std::shared_ptr<Login> login = std::make_shared<Login>(Login::Unknown);
    // Counts attempts, failed ones included: the hook increments before it looks at the login
    // value.
    std::shared_ptr<int> sign_ins = std::make_shared<int>(0);
    std::shared_ptr<agent_host::AgentHostState> host;
    explicit Fixture(int auth) {
        dir = fs::canonical(testsupport::make_temp_dir("agent-sign-in"));
        // Both launch hooks copy this one scenario, so starts() covers built-in and adapter
        // launches alike.
        Scenario s{.auth = auth, .starts = dir / "starts"};
        agent_host::ProviderHooks hooks;
        hooks.in_process = [s](Backend) { return agent_host::InProcessLaunch{scenario_in_process(s), "Vorel Code"}; };
        auto log = dir / "log";
        hooks.external_claude = [s, log](bool) -> asio::awaitable<std::optional<agent_host::ExternalLaunch>> {
            auto launch = scenario_launch(s);
            launch.program.env.emplace_back("SCENARIO_LOG", log.string());
            co_return launch;
        };
        hooks.session_email = [] { return std::optional<std::string>("dev@example.test"); };
        auto l = login;
        hooks.claude_login_status = [l]() -> asio::awaitable<Login> { co_return *l; };
        auto n = sign_ins;
        hooks.claude_sign_in = [n, l]() -> asio::awaitable<util::Expected<void, std::string>> {
            ++*n;
            if (*l == Login::Unknown) co_return util::unexpected(std::string("the sign-in failed"));
            co_return util::Expected<void, std::string>{};
        };
        // Only VeltCode has a key, and the model text carries the wire name, so an answer shows
        // which backend was asked about.
        hooks.profile_status = [](Backend b) {
            return agent_host::ProviderHooks::ProfileStatus{b == Backend::VeltCode, "model-of-" + std::string(wire_name(b))};
        };
        agent_host::HostSettings settings;
        settings.allow_list = {"dev@example.test"};
        host = std::make_shared<agent_host::AgentHostState>(std::move(hooks), settings, window.host(),
                                                            workspace_at(dir / "workspace"));
    }
    ~Fixture() { fs::remove_all(dir); }
    std::size_t starts() const { return fs::exists(dir / "starts") ? lines_of(dir / "starts").size() : 0; }
};

}  // namespace

TEST(AgentSignIn, StatusNeverStartsAnAgent) {
    Fixture f(1);
    EXPECT_EQ(run(agent_host::status_command(*f.host)).dump(),
              R"({"available":true,"has_key":false,"model":"model-of-vorel-code"})");
    ASSERT_TRUE(f.host->select_backend(Backend::VeltCode));
    EXPECT_EQ(run(agent_host::status_command(*f.host)).dump(),
              R"({"available":true,"has_key":true,"model":"model-of-velt-code"})");
    // In subscription mode has_key follows the login hook instead of profile_status, and only
    // SignedIn counts: Unknown reads as signed out.
    ASSERT_TRUE(run(f.host->claude_set_mode(agent_host::ClaudeMode::Subscription)));
    ASSERT_TRUE(f.host->select_backend(Backend::Claude));
    for (auto [login, has_key] : std::vector<std::pair<Login, bool>>{
             {Login::SignedIn, true}, {Login::SignedOut, false}, {Login::Unknown, false}}) {
        *f.login = login;
        EXPECT_EQ(run(agent_host::status_command(*f.host))["has_key"], has_key);
        EXPECT_EQ(run(agent_host::status_command(*f.host))["model"], "claude");
    }
    EXPECT_EQ(f.starts(), 0u);
}

TEST(AgentSignIn, TheBuiltInAgentSignsInWithItsFirstMethodAndSignsOutOverItsConnection) {
    {
        Fixture f(0);
        EXPECT_EQ(run(agent_host::authenticate_command(*f.host, std::nullopt)).error(),
                  "The agent offers no way to sign in.");
    }
    Fixture f(3);
    auto client = run(f.host->selected_client()).client;
    EXPECT_TRUE(run(agent_host::authenticate_command(*f.host, Backend::VorelCode)));
    // A method named by the caller is used instead of the default one. This one fails, and only
    // the start of the error text is compared.
    EXPECT_TRUE(run(agent_host::authenticate_client(*client, std::string("second"))).error().find("Authentication required") == 0);
    EXPECT_TRUE(run(agent_host::logout_command(*f.host, std::nullopt)));
    // Signing out of the built-in agent keeps its connection.
    EXPECT_TRUE(run(client->connection()));
    EXPECT_EQ(f.starts(), 1u);
}

TEST(AgentSignIn, TheAdapterSignsInThroughTheClaudeToolAndSignOutEndsItsConnection) {
    Fixture f(1);
    ASSERT_TRUE(run(f.host->claude_set_mode(agent_host::ClaudeMode::Subscription)));
    *f.login = Login::SignedIn;
    EXPECT_TRUE(run(agent_host::authenticate_command(*f.host, Backend::Claude)));
    // Already signed in, so the tool's own sign-in is not run.
    EXPECT_EQ(*f.sign_ins, 0);
    *f.login = Login::Unknown;
    // Unknown does not count as signed in: the sign-in runs and its error text comes through
    // unchanged.
    EXPECT_EQ(run(agent_host::authenticate_command(*f.host, Backend::Claude)).error(), "the sign-in failed");
    *f.login = Login::SignedOut;
    EXPECT_TRUE(run(agent_host::authenticate_command(*f.host, Backend::Claude)));
    EXPECT_EQ(*f.sign_ins, 2);
    EXPECT_EQ(f.starts(), 0u);

    auto client = run(f.host->client_for_backend(Backend::Claude)).client;
    auto conn = run(client->connection());
    ASSERT_TRUE(conn);
    auto created = run(conn->handle.request("session/new", Json{{"cwd", "/tmp"}, {"mcpServers", Json::array()}}));
    std::string session = (*created)["sessionId"];
    ASSERT_TRUE(run(client->prompt(session, "permission")));
    // Sign-out must find a permission request still open, or the zero count below would prove
    // nothing.
    f.window.wait_for("agent_permission_requested");
    EXPECT_TRUE(run(agent_host::logout_command(*f.host, Backend::Claude)));
    EXPECT_EQ(client->pending_permission_count(), 0u);
    EXPECT_TRUE(run(client->connection()));
    // One start for the connection opened above, a second when connection() is asked for again
    // after sign-out.
    EXPECT_EQ(f.starts(), 2u);
}

TEST(AgentSignIn, AClaudeToolStatusThatFailsOutrightFailsTheSignIn) {
    Fixture f(1);
    ASSERT_TRUE(run(f.host->claude_set_mode(agent_host::ClaudeMode::Subscription)));
    // The same host, with a status check that ends abnormally.
    agent_host::ProviderHooks hooks = f.host->hooks();
    // The co_return is never reached, but it makes the lambda a coroutine, so the exception
    // surfaces when the result is awaited and not at the call.
    hooks.claude_login_status = []() -> asio::awaitable<Login> {
        throw std::runtime_error("the status check ended abnormally");
        co_return Login::SignedIn;
    };
    agent_host::HostSettings settings;
    settings.allow_list = {"dev@example.test"};
    // Uses the window and workspace of f but keeps its own mode, so subscription is set again.
    // Declared after f, it is destroyed first.
    agent_host::AgentHostState host(std::move(hooks), settings, f.window.host(), workspace_at(f.dir / "workspace"));
    ASSERT_TRUE(run(host.claude_set_mode(agent_host::ClaudeMode::Subscription)));
    EXPECT_EQ(run(agent_host::authenticate_command(host, Backend::Claude)).error(), "the status check ended abnormally");
    // A failed check is not treated as Unknown, which would have run the sign-in.
    EXPECT_EQ(*f.sign_ins, 0);
    // The status itself still answers, signed out.
    ASSERT_TRUE(host.select_backend(Backend::Claude));
    EXPECT_EQ(run(agent_host::status_command(host)).dump(), R"({"available":true,"has_key":false,"model":"claude"})");
    EXPECT_EQ(f.starts(), 0u);
}
