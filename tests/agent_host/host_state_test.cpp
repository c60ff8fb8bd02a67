/*
 * Tests the host's choice of backend and client, its handling of the account token, the routing of
 * permission answers, and the rule for which folder a session may use. Most tests build a host
 * whose hooks read a shared `Accounts` object, so changing a field there changes what the host
 * sees at its next lookup. Permission questions run against the real scenario agent, with the
 * recorded window events giving their order. The folder tests skip the host and put paths straight
 * to `resolve_session_root` over real folders and links.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>
#include <vector>

#include "agent_host/agent_commands.h"
#include "agent_host/host_state.h"
#include "ax_acp/support.h"
#include "host_fixture.h"
#include "support/bare_services.h"
#include "support/descriptors_exhausted.h"
#include "support/temp_dir.h"
#include "util/run_unprivileged.h"

using namespace hosttest;
using agent_host::AgentClientKind;
using agent_host::AgentHostState;
using agent_host::Backend;
using agent_host::ClaudeMode;

namespace {

// Shared by a test and the hooks of its host. The hooks take the mutex because they may run on
// other threads than the test's.
struct Accounts {
    std::mutex mu;
    std::optional<std::string> email;
    std::optional<std::string> token;
    bool tools = false;
    int cleared = 0;
    int prepared = 0;
    std::vector<std::thread::id> disk_threads;  // where the credentials were read or removed
};

// Each hook holds its own share of `a`, so the accounts live at least as long as the host. The
// window is only referenced and has to outlive it.
std::shared_ptr<AgentHostState> make_host(std::shared_ptr<Accounts> a, Window& w) {
    agent_host::ProviderHooks hooks;
    hooks.session_email = [a] {
        std::lock_guard lock(a->mu);
        return a->email;
    };
    hooks.stored_access_token = [a] {
        std::lock_guard lock(a->mu);
        // Noted on reads and on removals alike, so the length of the list is also the number of
        // credential accesses.
        a->disk_threads.push_back(std::this_thread::get_id());
        return a->token;
    };
    hooks.clear_credentials = [a] {
        std::lock_guard lock(a->mu);
        ++a->cleared;
        a->disk_threads.push_back(std::this_thread::get_id());
        a->token.reset();
        return true;
    };
    // The argument is ignored here; `tools` alone decides the outcome. The coroutine reaches `a`
    // through the lambda object, so the hook has to stay alive while it runs. The lock is held
    // without any suspension in between.
    hooks.external_claude = [a](bool) -> asio::awaitable<std::optional<agent_host::ExternalLaunch>> {
        std::lock_guard lock(a->mu);
        ++a->prepared;
        if (!a->tools) co_return std::nullopt;
        co_return scenario_launch(Scenario{});
    };
    agent_host::HostSettings settings;
    // Entries are compared as lower-cased, trimmed e-mails, whatever their case.
    axtest::EnvGuard env;
    // Mixed case, a tab, outer blanks and an accented capital check that lower-casing goes beyond
    // ASCII and that each entry is trimmed after the split at the comma.
    env.set("VOREL_CLAUDE_ALLOW_LIST", " Dev@Example.TEST,\tÉlodie@EX.com ");
    settings.allow_list = agent_host::load_allow_list(std::nullopt);
    EXPECT_EQ(settings.allow_list, (std::set<std::string>{"dev@example.test", "élodie@ex.com"}));
    return std::make_shared<AgentHostState>(std::move(hooks), settings, w.host(),
                                            workspace_at(std::filesystem::temp_directory_path() / "no-workspace"));
}

}  // namespace

TEST(AgentHost, BackendsFollowTheAllowListOnEveryReading) {
    Window w;
    auto a = std::make_shared<Accounts>();
    auto host = make_host(a, w);
    // No one is signed in yet, so Claude is missing from the list, and each of the Claude calls
    // below is refused with the same code.
    EXPECT_EQ(host->backends().dump(), R"({"available":["vorel-code","velt-code"],"active":"vorel-code"})");
    EXPECT_EQ(host->select_backend(Backend::Claude).error(), "not_available");
    EXPECT_EQ(host->claude_set_api_key("k").error(), "not_available");
    EXPECT_EQ(host->claude_clear_api_key().error(), "not_available");
    EXPECT_EQ(run(host->claude_modes()).error(), "not_available");
    EXPECT_EQ(run(host->requested_client(Backend::Claude)).error(), "not_available");
    a->email = "  Dev@Example.TEST \n";
    EXPECT_EQ(host->backends().dump(), R"({"available":["vorel-code","velt-code","claude"],"active":"vorel-code"})");
    ASSERT_TRUE(host->select_backend(Backend::Claude));
    EXPECT_EQ(host->version(), "");
    EXPECT_EQ(host->backends()["active"], "claude");
    // Only the address changes, with no call to the host. The active backend still falls back,
    // because the list is consulted at each reading.
    a->email = "someone@else.test";
    EXPECT_EQ(host->backends()["active"], "vorel-code");
    EXPECT_EQ(host->version(), "1.7.4");
    EXPECT_EQ(run(host->selected_client()).backend, Backend::VorelCode);
    // Claude becomes active again without being selected anew, so the earlier choice was kept and
    // merely not in force while the address was unlisted.
    a->email = "ÉLODIE@Ex.COM";
    EXPECT_EQ(host->backends()["active"], "claude");
    a->email = "dev@example.test";
    EXPECT_EQ(host->backends()["active"], "claude");
    ASSERT_TRUE(host->select_backend(Backend::VeltCode));
    EXPECT_EQ(host->version(), "1.1.1");
    auto velt1 = run(host->selected_client());
    auto velt2 = run(host->client_for_backend(Backend::VeltCode));
    // Two ways of asking give the same client object, not two clients for one backend.
    EXPECT_EQ(velt1.client, velt2.client);
    EXPECT_EQ(velt1.kind, AgentClientKind::BuiltIn);
}

TEST(AgentHost, ClaudeModesPrepareTheExternalClientOnlyWhenForced) {
    Window w;
    auto a = std::make_shared<Accounts>();
    a->email = "dev@example.test";
    auto host = make_host(a, w);
    // With `tools` false the external hook offers nothing, so Claude is served in process.
    EXPECT_EQ(run(host->client_for_backend(Backend::Claude)).kind, AgentClientKind::InProcessClaude);
    EXPECT_EQ(run(host->claude_set_mode(ClaudeMode::Subscription)).error(),
              "A Claude.ai subscription needs node 22 or newer and the `claude` CLI.");
    EXPECT_EQ(run(host->claude_modes())->dump(), R"({"subscription":false,"apiKey":true,"active":"api-key"})");
    a->tools = true;
    // Unforced lookups reuse the earlier outcome.
    EXPECT_FALSE(run(host->claude_set_mode(ClaudeMode::Subscription)));
    EXPECT_EQ(run(host->claude_modes())->dump(), R"({"subscription":true,"apiKey":true,"active":"subscription"})");
    auto external = run(host->client_for_backend(Backend::Claude));
    EXPECT_EQ(external.kind, AgentClientKind::ExternalAdapter);
    EXPECT_TRUE(run(host->claude_set_mode(ClaudeMode::Subscription)));
    // A second successful preparation keeps the running client.
    ASSERT_TRUE(run(host->claude_modes()));
    EXPECT_EQ(run(host->client_for_backend(Backend::Claude)).client, external.client);
    // Going back to the API key needs no preparation and changes the kind of client at once.
    ASSERT_TRUE(run(host->claude_set_mode(ClaudeMode::ApiKey)));
    EXPECT_EQ(run(host->client_for_backend(Backend::Claude)).kind, AgentClientKind::InProcessClaude);
}

TEST(AgentHost, ForgetTokenRemovesOnlyTheSameToken) {
    Window w;
    auto a = std::make_shared<Accounts>();
    auto host = make_host(a, w);
    // Nothing is stored yet, so there is nothing to match and the answer is no.
    EXPECT_FALSE(host->forget_account_token("t"));
    a->token = "secret-token";
    // The comparison is exact: a different case in the last letter or one trailing blank leaves
    // the stored token in place.
    EXPECT_FALSE(host->forget_account_token("secret-tokeN"));
    EXPECT_FALSE(host->forget_account_token("secret-token "));
    EXPECT_EQ(a->cleared, 0);
    EXPECT_TRUE(host->forget_account_token("secret-token"));
    EXPECT_EQ(a->cleared, 1);
}

TEST(AgentHost, TheForgetTokenCommandTouchesTheCredentialsOffTheCallingThread) {
    // The command is answered where the call arrives (the window's thread); the
    // credentials it reads and deletes are disk work, done elsewhere.
    Window w;
    auto a = std::make_shared<Accounts>();
    a->token = "secret-token";
    auto host = make_host(a, w);
    command::Table table;
    agent_host::add_agent_commands(table);
    // Inline mode is what makes the thread check below meaningful: the command itself is answered
    // on the thread that calls it.
    ASSERT_EQ(table.find("agent_forget_account_token")->mode, command::Mode::Inline);
    command_test::BareServices services;
    // Commands find their state by its type, so the key has to be the host's own type.
    services.states[typeid(AgentHostState)] = host;
    // A token that differs costs one read and no removal.
    EXPECT_EQ(command_test::call(table, services, "agent_forget_account_token", {{"accessToken", "other"}}),
              R"({"ok":false})");
    EXPECT_EQ(command_test::call(table, services, "agent_forget_account_token", {{"accessToken", "secret-token"}}),
              R"({"ok":true})");
    std::lock_guard lock(a->mu);
    EXPECT_EQ(a->cleared, 1);
    // One read for the first call, then a read and a removal for the second.
    ASSERT_EQ(a->disk_threads.size(), 3u);  // two reads, one removal
    for (auto id : a->disk_threads) EXPECT_NE(id, std::this_thread::get_id());
}

TEST(AgentHost, AnswersReachTheAskingClientAndASwitchCancelsItsQuestions) {
    Window w;
    auto a = std::make_shared<Accounts>();
    a->email = "dev@example.test";
    a->tools = true;
    auto host = make_host(a, w);
    // The mode is set first so that selecting Claude leads to the external client, the one that
    // can run the scenario agent.
    ASSERT_TRUE(run(host->claude_set_mode(ClaudeMode::Subscription)));
    ASSERT_TRUE(host->select_backend(Backend::Claude));
    auto choice = run(host->selected_client());
    ASSERT_EQ(choice.kind, AgentClientKind::ExternalAdapter);
    auto conn = run(choice.client->connection());
    // The session is opened directly on the connection, since this test needs only an id to prompt
    // with.
    auto created = run(conn->handle.request("session/new", Json{{"cwd", "/tmp"}, {"mcpServers", Json::array()}}));
    std::string session = (*created)["sessionId"];

    // The prompt returns while the turn is still running. The agent asks its question during the
    // turn and waits, which leaves time to answer it below.
    ASSERT_TRUE(run(choice.client->prompt(session, "permission")));
    std::string id = w.at(w.wait_for("agent_permission_requested")).payload["requestId"];
    ASSERT_TRUE(host->respond_permission(id, "allow"));
    auto end = w.wait_for("agent_turn_ended");
    // The agent reports the outcome it received as JSON text in its last update, so that event is
    // expected directly before the end of the turn.
    EXPECT_EQ(Json::parse(w.at(end - 1).payload["update"]["content"]["text"].get<std::string>())["outcome"], "selected");

    // Marks where the second turn begins. Without it the waits would find the first turn's
    // question and its end, which are still in the list.
    auto from = w.events().size();
    ASSERT_TRUE(run(choice.client->prompt(session, "permission")));
    std::string second = w.at(w.wait_for("agent_permission_requested", from)).payload["requestId"];
    // Selecting another backend answers the open question with a cancellation, and the turn then
    // ends by itself.
    ASSERT_TRUE(host->select_backend(Backend::VorelCode));
    auto end2 = w.wait_for("agent_turn_ended", from);
    EXPECT_EQ(Json::parse(w.at(end2 - 1).payload["update"]["content"]["text"].get<std::string>())["outcome"],
              "cancelled");
    // The id was settled by the switch, so a late answer is refused and does not reach the agent.
    EXPECT_EQ(host->respond_permission(second, "allow").error(), "That request is no longer waiting for an answer.");
}

TEST(AgentHost, SessionRootIsOnlyTheOpenRepository) {
    namespace fs = std::filesystem;
    // Canonical, because the results are compared with paths built from it.
    const fs::path t = fs::canonical(testsupport::make_temp_dir("agent-root"));
    fs::create_directories(t / "repo" / "sub");
    fs::create_directories(t / "other");
    std::ofstream(t / "repo" / "file") << "x";
    // Three links for three situations: from inside the repository to the outside, from outside to
    // a foreign folder, and from outside to the repository itself.
    fs::create_directory_symlink(t / "other", t / "repo" / "out");
    fs::create_directory_symlink(t / "other", t / "link-out");
    fs::create_directory_symlink(t / "repo", t / "link-in");
    const std::string repo = (t / "repo").string();

    // Nothing open yet: no folder is a root, not even the repository.
    auto ws = workspace_at(t / "data");
    EXPECT_EQ(agent_host::resolve_session_root(*ws, repo).error(), "Open a repository first.");
    // A profile alone opens nothing, so the answer stays the same.
    ASSERT_TRUE(workspace::set_profile(*ws, "local"));
    EXPECT_EQ(agent_host::resolve_session_root(*ws, repo).error(), "Open a repository first.");

    // A new state over the same data folder, this time with the repository linked and opened.
    ws = workspace_at(t / "data", t / "repo");
    struct Case {
        std::optional<std::string> cwd;
        std::string refusal;  // empty: accepted as the repository itself
    };
    // The order of checks shows in the messages: a path must be given, be absolute, and name a
    // directory before it is compared with the repository. The forms with `..` are refused even
    // where they lead back, as `repo/sub/..` does, while a trailing slash, a final `/.` and a link
    // to the repository are accepted.
    const std::vector<Case> cases = {
        {std::nullopt, "Open a repository first."},
        {"relative", "relative is not an absolute path."},
        {repo + "/file", repo + "/file is not a directory."},
        {(t / "missing").string(), (t / "missing").string() + " is not a directory."},
        {(t / "other").string(), (t / "other").string() + " is not the open repository."},
        {"/", "/ is not the open repository."},
        {repo + "/sub", repo + "/sub is not the open repository."},
        {repo + "/out", repo + "/out is not the open repository."},
        {(t / "link-out").string(), (t / "link-out").string() + " is not the open repository."},
        {repo + "/../repo", repo + "/../repo is not the open repository."},
        {repo + "/sub/..", repo + "/sub/.. is not the open repository."},
        {repo + "/out/../repo", repo + "/out/../repo is not the open repository."},
        {repo, ""},
        {repo + "/", ""},
        {repo + "/.", ""},
        {(t / "link-in").string(), ""},
    };
    for (const auto& c : cases) {
        auto roots = agent_host::resolve_session_root(*ws, c.cwd);
        if (c.refusal.empty()) {
            // Reading `*c.cwd` relies on each accepted case having a path; the one without is
            // refused.
            ASSERT_TRUE(roots) << *c.cwd << ": " << roots.error();
            // The result is the repository's own path even when the request came through
            // `link-in`.
            EXPECT_EQ(roots->cwd, t / "repo") << *c.cwd;
            EXPECT_TRUE(roots->additional_directories.empty());
        } else {
            // An accepted path is turned into a word, so a wrong acceptance shows up as a readable
            // mismatch instead of reading an error that is not there.
            EXPECT_EQ(roots ? std::string("accepted") : roots.error(), c.refusal) << c.cwd.value_or("(none)");
        }
    }
    // Once another repository is open, the first one is refused too.
    auto second = workspace::link_folder(*ws, t / "other", std::nullopt);
    // The id is read only after linking succeeded. Opening the second repository replaces the
    // first as the one allowed root.
    ASSERT_TRUE(second && workspace::open_repo(*ws, second->repo.id));
    EXPECT_EQ(agent_host::resolve_session_root(*ws, repo).error(), repo + " is not the open repository.");
    EXPECT_EQ(agent_host::resolve_session_root(*ws, (t / "other").string())->cwd, t / "other");
    fs::remove_all(t);
}

// Only a folder that is not the open repository is refused as such: when the system
// cannot reach the folder, or fails while the guard resolves it, the answer says so.
TEST(AgentHost, SessionRootFailuresOfTheSystemSayWhatFailed) {
    namespace fs = std::filesystem;
    const fs::path t = fs::canonical(testsupport::make_temp_dir("agent-root-io"));
    fs::create_directories(t / "locked" / "repo");
    fs::create_directories(t / "other");
    const std::string repo = (t / "locked" / "repo").string();
    auto ws = workspace_at(t / "data", t / "locked" / "repo");
    // Others may pass through the top folder but not list it. Without that, the unprivileged case
    // would already fail here and not at `locked`, the folder it is about.
    fs::permissions(t, fs::perms::owner_all | fs::perms::others_exec | fs::perms::group_exec);

    struct Case {
        std::string cwd;
        std::string answer;  // the refusal, or "accepted"
        // Marks a case that runs without root's rights and with the parent folder closed.
        bool unprivileged = false;
    };
    // The same path appears as accepted and as unreachable, so only the access rights differ
    // between the two. The last case must name the system's error and not claim that the folder is
    // a different one.
    const std::vector<Case> cases = {
        {repo, "accepted"},
        {(t / "other").string(), (t / "other").string() + " is not the open repository."},
        {(t / "missing").string(), (t / "missing").string() + " is not a directory."},
        {repo, "Couldn't resolve " + repo + ": Permission denied (os error 13)", true},
    };
    auto answer = [&](const std::string& cwd) {
        auto roots = agent_host::resolve_session_root(*ws, cwd);
        return roots ? std::string("accepted") : roots.error();
    };
    for (const auto& c : cases) {
        if (!c.unprivileged) {
            EXPECT_EQ(answer(c.cwd), c.answer) << c.cwd;
            continue;
        }
        // The folder above the repository lets nobody in; root would pass every check.
        fs::permissions(t / "locked", fs::perms::none);
        EXPECT_EQ(testsupport::run_unprivileged([&] { return answer(c.cwd); }), c.answer) << c.cwd;
        // Opened again at once, since later calls and the final clean-up have to get into this
        // folder.
        fs::permissions(t / "locked", fs::perms::owner_all);
    }

    // Out of descriptors, the open repository itself is not called another folder.
    {
        testsupport::DescriptorsExhausted exhausted;
        ASSERT_TRUE(exhausted.ok());
        // The answer is kept in a variable and the descriptors are released before it is compared,
        // so that reporting a mismatch does not run short of them too.
        const std::string got = answer(repo);
        exhausted.release();
        EXPECT_EQ(got, "Couldn't resolve " + repo + ": Too many open files (os error 24)");
    }
    // Shows that the failure was not remembered: with descriptors free again, the same path is
    // accepted.
    EXPECT_EQ(answer(repo), "accepted");
    fs::remove_all(t);
}
