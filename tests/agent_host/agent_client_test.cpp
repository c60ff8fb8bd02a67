/*
 * Runs an AgentClient against agents that a test controls and checks what the window, the disk and
 * the agent itself see. A test builds a Window and a client, gets a session id, prompts, then
 * waits for the turn's closing event in the window's event log. That log is the shared record:
 * positions in it mark where a turn begins and ends, so a test notes its length before prompting.
 * The agents are either started from a Scenario or run in process over a memory connection, the
 * latter where a test needs exact messages or a slow shutdown.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>

#include "agent_host/agent_client.h"
#include "agent_host/connection_tasks.h"
#include "agent_host/prompt_turn.h"
#include "agent_host/sign_in.h"
#include "ax_acp/protocol.h"
#include "host_fixture.h"
#include "log/log.h"
#include "runtime/background.h"
#include "support/temp_dir.h"

using namespace hosttest;
using agent_host::AgentClient;
using agent_host::AgentClientConfig;
using agent_host::AgentConnection;
namespace fs = std::filesystem;

namespace {

// Owns a scratch directory for one test and deletes it with everything beneath on destruction.
// Tests declare it before the Window and the client, so it is destroyed after them and the
// directory still exists while they wind down.
struct Temp {
    fs::path dir;
    Temp() {
        // The path is resolved to its real form, so comparing it with a session root does not
        // depend on the system's temporary directory being reached through a symlink.
        dir = fs::canonical(testsupport::make_temp_dir("agent-host"));
    }
    ~Temp() { fs::remove_all(dir); }
};

// Builds a client with no MCP servers and a generous start bound, which only the test of a silent
// agent shortens. The client is shared so that a test can drop it with reset() and watch what its
// end does.
std::shared_ptr<AgentClient> make_client(Window& w, const Scenario& s,
                                         std::chrono::milliseconds bound = std::chrono::seconds(30)) {
    AgentClientConfig c;
    c.launch = scenario_launch(s);
    // The resolver dereferences cwd unchecked, so this client is only for calls that supply a
    // directory.
    c.root_resolver = [](const std::optional<std::string>& cwd) { return agent_host::validate_session_root(*cwd); };
    c.mcp_servers = [](const std::optional<std::string>&) { return Json::array(); };
    c.start_bound = bound;
    return std::make_shared<AgentClient>(std::move(c), w.host());
}

// Folds both results into one string, so a test can compare success and failure alike. Each call
// asks for the connection anew, which after a failed start means another attempt.
std::string connect_error(AgentClient& c) {
    auto r = run(c.connection());
    return r ? "connected" : r.error();
}

// Opens a session on the agent and lets the client hold it with `root`.
std::string open_session(AgentClient& c, const fs::path& root) {
    // Asking for the connection is what starts the agent, or starts it again after it exited. The
    // result is dereferenced unchecked, so callers need a scenario whose start succeeds.
    auto conn = run(c.connection());
    Json p{{"cwd", root.string()}, {"mcpServers", Json::array()}};
    auto created = run(conn->handle.request(acp::agent_method::session_new, p));
    if (!created) throw std::runtime_error("session/new: " + created.error().display());
    std::string id = (*created)["sessionId"];
    // The session was created directly on the connection handle, so it is registered here with its
    // root. File requests for an id that is not registered are refused as outside the workspace,
    // as the read test shows with "s-unknown".
    c.add_live_session(id, {root, {}});
    return id;
}

// Prompts and answers the text of the last chunk before the turn end, and the turn end.
std::pair<Json, Json> turn(Window& w, AgentClient& c, const std::string& session, const std::string& text) {
    // The log also holds the events of earlier turns. Starting at its present length keeps the
    // wait below from finding an old turn end: with 5 events logged, the search begins at index 5.
    auto from = w.events().size();
    auto started = run(c.prompt(session, text));
    EXPECT_TRUE(started) << (started ? "" : started.error());
    auto end = w.wait_for("agent_turn_ended", from);
    Json last;
    // Each update overwrites the one before, so the last one ahead of the turn end wins. With no
    // update at all, last stays null. Session ids are not compared, so only one turn may be
    // running meanwhile.
    for (std::size_t i = from; i < end; ++i) {
        auto e = w.at(i);
        if (e.name == "agent_session_update") last = e.payload["update"]["content"]["text"];
    }
    return {last, w.at(end).payload};
}

// A turn's error once its answer can no longer come.
const char* const kNeverAnswered = "Internal error: \"response to `session/prompt` never received: oneshot canceled\"";

// An in-process agent that answers initialize, and whose shutdown after serving
// takes a while (as closing its servers does) before it marks itself done.
asio::awaitable<util::Expected<void, jsonrpc::Error>> slow_to_stop_agent(std::unique_ptr<jsonrpc::Duplex> end,
                                                                       std::shared_ptr<std::atomic<bool>> stopped) {
    auto ex = co_await asio::this_coro::executor;
    jsonrpc::Connection conn(ex, std::move(end));
    // Only initialize is answered, which is enough for the client to count as connected; no
    // session can be opened on this agent.
    conn.on_request(acp::agent_method::initialize, jsonrpc::Run::Task,
                    [](Json, jsonrpc::Connection) -> asio::awaitable<jsonrpc::Result> {
                        co_return Json{{"protocolVersion", acp::kProtocolVersion}, {"authMethods", Json::array()}};
                    });
    auto served = co_await conn.serve();
    // The wait stands in for slow cleanup after the connection has ended. Were it cancelled,
    // async_wait would throw through use_awaitable and the store below would be skipped, so a true
    // flag proves that the shutdown ran to its end.
    asio::steady_timer shutdown(ex, std::chrono::milliseconds(200));
    co_await shutdown.async_wait(asio::use_awaitable);
    stopped->store(true);
    co_return served;
}

// For prompts whose answer the agent reports as JSON text in its last update. A turn without such
// text gives null, so the caller's comparison fails instead of the parser throwing.
Json said(Window& w, AgentClient& c, const std::string& session, const std::string& text) {
    auto [last, end] = turn(w, c, session, text);
    return last.is_string() ? Json::parse(last.get<std::string>()) : Json();
}

}  // namespace

// Four callers ask for the connection before any of them is waited for, and they must share a
// single start: one line in the starts file, one "Agent connected" log entry. The recorded
// initialize request then shows which capabilities the client declares.
TEST(AgentClient, ConcurrentFirstUseStartsOnceAndInitializeDeclaresTheClient) {
    Temp t;
    Window w;
    Scenario s{.auth = 3, .starts = t.dir / "starts", .init_log = t.dir / "init"};
    auto client = make_client(w, s);
    std::vector<std::string> connected;
    // The observer may be called from a thread other than the test's, so the list it fills is
    // locked. It is read without the lock only after every call has returned and the observer has
    // been replaced.
    std::mutex mu;
    vlog::set_observer([&](vlog::Level, std::string_view target, std::string_view message) {
        std::lock_guard lock(mu);
        if (target == "ax_acp_bridge::client" && message.rfind("Agent connected", 0) == 0) connected.emplace_back(message);
    });
    std::vector<std::future<util::Expected<AgentConnection, std::string>>> calls;
    for (int i = 0; i < 4; ++i)
        calls.push_back(spawn(client->connection()));
    std::vector<AgentConnection> got;
    for (auto& f : calls) got.push_back(*f.get());
    vlog::set_observer({});
    EXPECT_EQ(lines_of(s.starts).size(), 1u);
    EXPECT_EQ(connected, std::vector<std::string>{"Agent connected (external)"});
    // The later checks read only got[0]; the other results matter in that dereferencing them
    // requires each call to have succeeded.
    EXPECT_EQ(got[0].auth_method_ids, (std::vector<std::string>{"first", "second", "third"}));
    auto init = Json::parse(lines_of(s.init_log).at(0));
    EXPECT_EQ(init["protocolVersion"], 1);
    EXPECT_EQ(init["clientInfo"], Json::parse(R"({"name":"vorel-app","version":"1.0.0"})"));
    EXPECT_EQ(init["clientCapabilities"]["fs"], Json::parse(R"({"readTextFile":true,"writeTextFile":true})"));
    EXPECT_EQ(init["clientCapabilities"]["terminal"], false);
    EXPECT_EQ(init["clientCapabilities"]["elicitation"], Json::parse(R"({"url":{}})"));
    // An empty object declares support here, as opposed to a missing member; the same holds for
    // url under elicitation.
    EXPECT_EQ(init["clientCapabilities"]["session"]["configOptions"]["boolean"], Json::object());
}

// The expected list is the first n names, so 0 gives an empty list, 1 gives "first" alone and 3
// gives all in the order the agent sent them.
TEST(AgentClient, AuthMethodIdsKeepTheAgentsOrder) {
    for (int n : {0, 1, 3}) {
        Window w;
        auto client = make_client(w, Scenario{.auth = n});
        auto conn = run(client->connection());
        ASSERT_TRUE(conn);
        std::vector<std::string> all{"first", "second", "third"};
        EXPECT_EQ(conn->auth_method_ids, std::vector<std::string>(all.begin(), all.begin() + n)) << n;
    }
}

// A failed start must not be remembered: the next request for the connection tries again. Three
// kinds of failure are covered: an agent that refuses initialize, one that never answers, and a
// program that does not exist.
TEST(AgentClient, StartFailuresAreReportedAndTriedAgain) {
    Temp t;
    Window w;
    {
        Scenario s{.init = "fail", .starts = t.dir / "failing"};
        auto client = make_client(w, s);
        EXPECT_EQ(connect_error(*client), "Agent failed to start: Internal error: init refused");
        EXPECT_EQ(connect_error(*client), "Agent failed to start: Internal error: init refused");
        // Two requests left two lines in the starts file, so the second error came from a fresh
        // process and not from a stored result.
        EXPECT_EQ(lines_of(s.starts).size(), 2u);
    }
    {
        // A silent agent holds the start only as long as the bound, and is ended.
        Scenario s{.init = "silent", .starts = t.dir / "silent"};
        // 2500 milliseconds is a bound that does not fall on a whole second, so the message has to
        // show the fraction: "2.5 seconds".
        auto client = make_client(w, s, std::chrono::milliseconds(2500));
        auto before = std::chrono::steady_clock::now();
        EXPECT_EQ(connect_error(*client), "Agent failed to start: the agent did not answer within 2.5 seconds");
        // Ten seconds leaves room for a slow machine yet lies well below the helper's default
        // bound of 30, so passing shows that the shorter bound was the one applied.
        EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(10));
        // On a loaded machine the bound can pass before the agent has even written its
        // process id; an agent that was not ended writes it soon after.
        for (int i = 0; i < 300 && lines_of(s.starts).empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // If no process id has appeared after 300 waits of 50 ms, about 15 seconds, the agent was
        // ended before it could write one and there is no process to look for.
        if (!lines_of(s.starts).empty()) {
            auto pid = std::stoi(lines_of(s.starts).at(0));
            // Signal 0 delivers nothing and only reports whether the process exists. An ended
            // child that nobody has reaped still counts as existing, so the loop also waits for it
            // to be reaped.
            for (int i = 0; i < 300 && kill(pid, 0) == 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            EXPECT_NE(kill(pid, 0), 0) << "the silent agent is still running";
        }
    }
    {
        AgentClientConfig c;
        // The program cannot be launched at all, so the message carries no detail from an agent,
        // unlike the two failures above. The resolver and server list stay unset because the start
        // never gets as far as a session.
        c.launch = agent_host::ExternalLaunch{{.program = "/nonexistent/agent"}};
        AgentClient client(std::move(c), w.host());
        EXPECT_EQ(connect_error(client), "Agent failed to start.");
        EXPECT_EQ(connect_error(client), "Agent failed to start.");
    }
}

// The agent sends "leaving" and exits with the prompt unanswered. The client must close that turn
// with an error, once, and start a new process when next asked for a connection.
TEST(AgentClient, ExitMidTurnEndsTheTurnOnceAndTheNextRequestRestarts) {
    Temp t;
    Window w;
    Scenario s{.starts = t.dir / "starts"};
    auto client = make_client(w, s);
    auto session = open_session(*client, t.dir);
    auto [last, end] = turn(w, *client, session, "exit");
    EXPECT_EQ(last, "leaving");
    EXPECT_EQ(end, (Json{{"session_id", session},
                         {"stop_reason", nullptr},
                         {"error", "Internal error: \"response to `session/prompt` never received: oneshot canceled\""}}));
    // Comparing the serialized text fixes the order of the members and that stop_reason is sent as
    // null instead of being left out. The error is dumped separately so that its inner quotes are
    // escaped the same way on both sides.
    EXPECT_EQ(end.dump(), R"({"session_id":")" + session + R"(","stop_reason":null,"error":)" + end["error"].dump() + "}");
    // The first session went with the process that held it, so a new one is opened. Doing so
    // starts the second agent, hence two lines in the starts file.
    auto again = open_session(*client, t.dir);
    EXPECT_EQ(lines_of(s.starts).size(), 2u);
    auto [echo, ok] = turn(w, *client, again, "hello");
    EXPECT_EQ(echo, "echo hello");
    EXPECT_EQ(ok["stop_reason"], "end_turn");
    EXPECT_TRUE(ok["error"].is_null());
    // Counts over the whole log, not from a turn's start, so a second end reported late for the
    // exited agent would show up as 3.
    auto count = [&](const std::string& name) {
        int n = 0;
        for (auto& e : w.events()) n += e.name == name;
        return n;
    };
    EXPECT_EQ(count("agent_turn_ended"), 2);
}

// Ending the client, or the application, while a turn waits on a permission question:
// the connection ends in its order, the turn still reports its end, and every task of
// the connection has ended by the time the application's group is empty.
TEST(AgentClient, EndingTheClientOrTheApplicationEndsARunningTurn) {
    for (bool application : {false, true}) {
        SCOPED_TRACE(application ? "application" : "client");
        Temp t;
        Window w;
        auto client = make_client(w, Scenario{});
        auto session = open_session(*client, t.dir);
        auto from = w.events().size();
        ASSERT_TRUE(run(client->prompt(session, "permission")));
        // Waiting for the question first makes sure the turn is truly held open by it when the end
        // comes; otherwise the shutdown could overtake the prompt.
        w.wait_for("agent_permission_requested", from);
        if (application)
            EXPECT_TRUE(runtime::end_background_tasks(std::chrono::seconds(60)));
        else
            client.reset();
        auto end = w.at(w.wait_for("agent_turn_ended", from)).payload;
        EXPECT_EQ(end, (Json{{"session_id", session},
                             {"stop_reason", nullptr},
                             {"error", kNeverAnswered}}));
        // The turn's end may be reported before the connection's other tasks are finished, so the
        // group is waited for separately. In the application case the client still exists, and its
        // question must have been dropped too.
        EXPECT_TRUE(runtime::background_tasks().wait_blocking(std::chrono::seconds(60)));
        if (client) EXPECT_EQ(client->pending_permission_count(), 0u);
    }
}

// A turn cancelled while its answer is still out reports its end as one whose
// connection ended, and ending the turns waits for that report.
TEST(AgentClient, ACancelledTurnStillReportsItsEnd) {
    Window w;
    auto ex = runtime::io_context().get_executor();
    // Nobody serves or reads agent_end, so the prompt can get no answer. It is kept in scope so
    // that the turn ends through end_turns() and not because the other side went away.
    auto [client_end, agent_end] = jsonrpc::memory_pair(ex);
    jsonrpc::Connection silent(ex, std::move(client_end));
    agent_host::ConnectionTasks tasks;
    tasks.start_turn(agent_host::run_prompt_turn(w.host(), silent, "s-1", "agent_turn_ended", Json{{"sessionId", "s-1"}}));
    // The log is read straight after this returns, without wait_for. That is the check: had
    // end_turns() returned before the cancelled turn reported, the log would be empty.
    run(tasks.end_turns());
    auto events = w.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "agent_turn_ended");
    EXPECT_EQ(events[0].payload, (Json{{"session_id", "s-1"},
                                       {"stop_reason", nullptr},
                                       {"error", kNeverAnswered}}));
}

// The client's end lets the in-process agent finish its own shutdown (no cancel cuts
// it short), and the application's group waits for it.
TEST(AgentClient, EndingTheClientAwaitsTheInProcessAgentsShutdown) {
    Window w;
    // Shared ownership is needed because the agent's coroutine goes on using the flag after the
    // client, and the launch function it held, are gone.
    auto stopped = std::make_shared<std::atomic<bool>>(false);
    AgentClientConfig c;
    agent_host::InProcessLaunch launch;
    launch.title = "Slow";
    launch.run = [stopped](std::unique_ptr<jsonrpc::Duplex> end, std::string) {
        return slow_to_stop_agent(std::move(end), stopped);
    };
    c.launch = std::move(launch);
    auto client = std::make_shared<AgentClient>(std::move(c), w.host());
    // The agent has to be running before the client is dropped, or there would be no shutdown to
    // wait for.
    ASSERT_EQ(connect_error(*client), "connected");
    client.reset();
    // The agent needs a further 200 ms after its connection ends. If the group did not count it,
    // this wait could return early and the flag would still be false.
    EXPECT_TRUE(runtime::background_tasks().wait_blocking(std::chrono::seconds(60)));
    EXPECT_TRUE(stopped->load());
}

// The updates are numbered u0 to u199, so the running counter catches a lost, repeated or
// reordered one, and comparing positions catches any that came after the turn end.
TEST(AgentClient, TurnEndFollowsEveryUpdateAndCarriesErrorTexts) {
    Temp t;
    Window w;
    auto client = make_client(w, Scenario{});
    auto session = open_session(*client, t.dir);
    auto from = w.events().size();
    ASSERT_TRUE(run(client->prompt(session, "updates 200")));
    auto end = w.wait_for("agent_turn_ended", from);
    // The copy is taken after the end was seen and scanned past that position, so an update that
    // slipped in behind the end is noticed.
    auto events = w.events();
    int updates = 0;
    for (std::size_t i = from; i < events.size(); ++i) {
        if (events[i].name == "agent_session_update") {
            EXPECT_LT(i, end);
            EXPECT_EQ(events[i].payload["update"]["content"]["text"], "u" + std::to_string(updates++));
            EXPECT_EQ(events[i].payload["sessionId"], session);
        }
    }
    EXPECT_EQ(updates, 200);
    struct Case {
        std::string prompt;
        std::string error;
    };
    // Three ways an error becomes text: code -32000 turns into "auth_required" and its message is
    // dropped; an empty message leaves the bare code, "-32603"; otherwise the message itself is
    // used.
    for (const auto& c : std::vector<Case>{{"fail -32000 please sign in", "auth_required"},
                                          {"fail -32603", "-32603"},
                                          {"fail -32602 bad thing", "bad thing"}}) {
        auto [last, ended] = turn(w, *client, session, c.prompt);
        EXPECT_EQ(ended["error"], c.error) << c.prompt;
        EXPECT_TRUE(ended["stop_reason"].is_null());
    }
}

// Follows a question to the window and its answer back to the agent. The choice is passed on as
// given, even an option that was never offered, and no choice at all becomes "cancelled".
TEST(AgentClient, PermissionQuestionsWaitForTheirAnswer) {
    Temp t;
    Window w;
    auto client = make_client(w, Scenario{});
    auto session = open_session(*client, t.dir);
    struct Case {
        std::optional<std::string> option;
        std::string outcome;
    };
    for (const auto& c : std::vector<Case>{{"allow", R"({"outcome":"selected","optionId":"allow"})"},
                                          {"never-offered", R"({"outcome":"selected","optionId":"never-offered"})"},
                                          {std::nullopt, R"({"outcome":"cancelled"})"}}) {
        auto from = w.events().size();
        ASSERT_TRUE(run(client->prompt(session, "permission")));
        auto asked = w.at(w.wait_for("agent_permission_requested", from)).payload;
        std::string id = asked["requestId"];
        EXPECT_EQ(id.size(), 36u);
        // The title reaches the window with its markup unescaped, so whatever displays it has to
        // treat it as plain text.
        EXPECT_EQ(asked["request"]["toolCall"]["title"], "<b>write</b> a.txt");
        EXPECT_EQ(asked["request"]["options"].size(), 2u);
        EXPECT_TRUE(client->respond_permission(id, c.option));
        // The first answer uses up the question. A second one, even with a valid option, gets an
        // error and does not reach the agent.
        EXPECT_EQ(client->respond_permission(id, "allow").error(), "That request is no longer waiting for an answer.");
        auto end = w.wait_for("agent_turn_ended", from);
        // The agent reports the outcome it received in its final update, which is the event
        // directly before the turn end.
        auto said = Json::parse(w.at(end - 1).payload["update"]["content"]["text"].get<std::string>());
        EXPECT_EQ(said, Json::parse(c.outcome));
    }
    // A question whose event cannot reach the page is answered as cancelled.
    w.fail_event_ = "agent_permission_requested";
    // Nobody answers in this turn, so it can only end if the client answers the undeliverable
    // question itself; the count afterwards shows that nothing stayed behind.
    auto [last, end] = turn(w, *client, session, "permission");
    EXPECT_EQ(Json::parse(last.get<std::string>()), Json::parse(R"({"outcome":"cancelled"})"));
    EXPECT_EQ(client->pending_permission_count(), 0u);
}

// Cancelling one session answers the questions of all sessions: cancel(a) also releases the turn
// in b. Both turns then end normally, with the agent's own stop reason and not a connection error.
TEST(AgentClient, CancelAnswersEveryPendingQuestionThenTellsTheAgent) {
    Temp t;
    Window w;
    auto client = make_client(w, Scenario{});
    // Before any start: nothing is started, nothing fails.
    EXPECT_TRUE(run(client->cancel("none")));
    auto a = open_session(*client, t.dir);
    auto b = open_session(*client, t.dir);
    ASSERT_TRUE(run(client->prompt(a, "permission")));
    ASSERT_TRUE(run(client->prompt(b, "permission")));
    auto first = w.wait_for("agent_permission_requested");
    // Both questions must be out before the cancel, since one raised later would not be covered.
    // Searching from first + 1 keeps the first question from being found twice.
    auto second = w.wait_for("agent_permission_requested", first + 1);
    ASSERT_TRUE(run(client->cancel(a)));
    EXPECT_EQ(client->pending_permission_count(), 0u);
    auto e1 = w.wait_for("agent_turn_ended");
    auto e2 = w.wait_for("agent_turn_ended", e1 + 1);
    EXPECT_EQ(w.at(e1).payload["stop_reason"], "end_turn");
    EXPECT_EQ(w.at(e2).payload["stop_reason"], "end_turn");
    std::string id = w.at(second).payload["requestId"];
    EXPECT_FALSE(client->respond_permission(id, "allow"));
}

// A read is "path line limit", the numbers optional. The checks cover how lines are selected and
// each way a path can leave the session's root: by "..", by a relative path, through a linked
// directory or file, and by a sibling directory.
TEST(AgentClient, FileReadsStayBeneathTheSessionRoots) {
    Temp t;
    fs::create_directories(t.dir / "root" / "sub");
    fs::create_directories(t.dir / "outside");
    auto write = [](const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; };
    write(t.dir / "root" / "crlf.txt", "a\r\nb\r\n");
    // These two bytes are not valid UTF-8, so the content cannot be carried as JSON text. The read
    // fails with -32603, a different error from the one for a path outside.
    write(t.dir / "root" / "bad.txt", std::string("\xff\xfe", 2));
    write(t.dir / "outside" / "secret.txt", "secret");
    fs::create_symlink(t.dir / "outside", t.dir / "root" / "out");
    fs::create_symlink(t.dir / "outside" / "secret.txt", t.dir / "root" / "sub" / "link.txt");
    Window w;
    auto client = make_client(w, Scenario{});
    auto session = open_session(*client, t.dir / "root");
    std::string root = (t.dir / "root").string();
    auto outside = [](const std::string& path) {
        return Json{{"error", {{"code", -32602}, {"message", "Invalid params"},
                               {"data", path + " is outside the session's workspace"}}}};
    };
    struct Case {
        std::string request;
        Json answer;
    };
    std::vector<Case> cases = {
        {root + "/crlf.txt", Json{{"content", "a\r\nb\r\n"}}},
        {root + "/crlf.txt 2", Json{{"content", "b"}}},
        {root + "/crlf.txt 0 1", Json{{"content", "a"}}},
        {root + "/crlf.txt 1 1", Json{{"content", "a"}}},
        {root + "/crlf.txt - 0", Json{{"content", ""}}},
        {root + "/crlf.txt 9", Json{{"content", ""}}},
        {root + "/sub/../crlf.txt 1 5", Json{{"content", "a\nb"}}},
        {root + "/missing.txt",
         Json{{"error", {{"code", -32002}, {"message", "Resource not found"}, {"data", {{"uri", root + "/missing.txt"}}}}}}},
        {root + "/../outside/secret.txt", outside(root + "/../outside/secret.txt")},
        {"crlf.txt", outside("crlf.txt")},
        {root + "/out/secret.txt", outside(root + "/out/secret.txt")},
        {root + "/sub/link.txt", outside(root + "/sub/link.txt")},
        {root + "2/x.txt", outside(root + "2/x.txt")},
    };
    for (const auto& c : cases) EXPECT_EQ(said(w, *client, session, "read " + c.request), c.answer) << c.request;
    auto bad = said(w, *client, session, "read " + root + "/bad.txt");
    EXPECT_EQ(bad["error"]["code"], -32603);
    // A session this client does not hold.
    EXPECT_EQ(said(w, *client, "s-unknown", "read " + root + "/crlf.txt"), outside(root + "/crlf.txt"));
}

// Writes must replace the content exactly, keep the file's permissions, create missing parent
// directories, and refuse the paths that reads refuse, leaving nothing behind outside the root.
TEST(AgentClient, FileWritesAreWholeKeepTheModeAndStayInside) {
    Temp t;
    fs::create_directories(t.dir / "root");
    fs::create_directories(t.dir / "outside");
    fs::create_symlink(t.dir / "outside", t.dir / "root" / "out");
    std::ofstream(t.dir / "root" / "script.sh") << "old";
    ::chmod((t.dir / "root" / "script.sh").c_str(), 0750);
    Window w;
    auto client = make_client(w, Scenario{});
    auto session = open_session(*client, t.dir / "root");
    std::string root = (t.dir / "root").string();
    // The content is sent as a JSON string, so its escapes arrive as a real carriage return and
    // newline. Both bytes must reach the disk unchanged.
    EXPECT_EQ(said(w, *client, session, "write " + root + "/script.sh \"new\\r\\n\""), (Json{{"written", true}}));
    std::ifstream in(t.dir / "root" / "script.sh", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text, "new\r\n");
    struct stat st{};
    ::stat((t.dir / "root" / "script.sh").c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0750u);
    EXPECT_EQ(said(w, *client, session, "write " + root + "/new/dir/f.txt \"x\""), (Json{{"written", true}}));
    EXPECT_TRUE(fs::exists(t.dir / "root" / "new" / "dir" / "f.txt"));
    for (std::string path : {root + "/../x.txt", std::string("x.txt"), root + "/out/x.txt"}) {
        auto answer = said(w, *client, session, "write " + path + " \"x\"");
        EXPECT_EQ(answer["error"]["data"], path + " is outside the session's workspace") << path;
    }
    // An error answer alone would not prove that nothing was written. These are the places where
    // the "..", and the linked path, would have landed.
    EXPECT_FALSE(fs::exists(t.dir / "x.txt"));
    EXPECT_FALSE(fs::exists(t.dir / "outside" / "x.txt"));
    // No temporary file is left beside the target.
    int entries = 0;
    // The symlink is skipped, leaving script.sh and the directory "new": 2 entries. A leftover
    // temporary file would make it 3.
    for (auto& e : fs::directory_iterator(t.dir / "root")) entries += !e.is_symlink();
    EXPECT_EQ(entries, 2);
}

TEST(AgentClient, SignInPagesOpenOnlyForWebAddresses) {
    Temp t;
    Window w;
    auto client = make_client(w, Scenario{});
    auto session = open_session(*client, t.dir);
    struct Case {
        std::string url;
        std::string action;
    };
    for (const auto& c : std::vector<Case>{{"https://example.test/login?x=1", "accept"},
                                          {"http://", "accept"},
                                          {"HTTPS://example.test", "decline"},
                                          {"file:///etc/passwd", "decline"},
                                          {"ftp://example.test", "decline"},
                                          {"javascript:alert(1)", "decline"}})
        EXPECT_EQ(said(w, *client, session, "elicit " + c.url)["action"], c.action) << c.url;
    // Declined addresses must not reach the opener at all, so the list holds just the accepted
    // ones in order.
    EXPECT_EQ(w.opened(), (std::vector<std::string>{"https://example.test/login?x=1", "http://"}));
    // With a valid address but a failing opener the agent is still told "decline", so it does not
    // wait for a sign-in page that never appeared.
    w.opener_error_ = "no browser";
    EXPECT_EQ(said(w, *client, session, "elicit https://example.test")["action"], "decline");
}

TEST(AgentClient, SmallHelpers) {
    Temp t;
    std::ofstream(t.dir / "file") << "x";
    EXPECT_EQ(agent_host::validate_session_root("rel/dir").error(), "rel/dir is not an absolute path.");
    // A regular file and a path that does not exist get the same message; only a relative path is
    // told apart.
    EXPECT_EQ(agent_host::validate_session_root((t.dir / "file").string()).error(),
              (t.dir / "file").string() + " is not a directory.");
    EXPECT_EQ(agent_host::validate_session_root((t.dir / "none").string()).error(),
              (t.dir / "none").string() + " is not a directory.");
    EXPECT_EQ(agent_host::validate_session_root(t.dir.string())->cwd, t.dir);
    using jsonrpc::Error;
    // The two texts differ for code -32000 only: one gives the fixed word "auth_required", the
    // other keeps the message and data. The cases below must read the same from both.
    EXPECT_EQ(agent_host::protocol_error_text(Error{-32000, "whatever", Json("x")}), "auth_required");
    EXPECT_EQ(agent_host::protocol_error_display(Error{-32000, "whatever", Json("x")}), "whatever: \"x\"");
    struct Case {
        Error error;
        std::string text;
    };
    // The text is the message, or the code if the message is empty, followed by the data as JSON.
    // String data therefore keeps its quotes and escapes, an object is indented by two spaces, and
    // null data is left out just like absent data.
    const std::vector<Case> cases = {
        {Error{-32603, "Internal error", Json("boom")}, "Internal error: \"boom\""},
        {Error{-32603, "Internal error", Json("a\"b\n")}, "Internal error: \"a\\\"b\\n\""},
        {Error{-32603, "", std::nullopt}, "-32603"},
        {Error{-32603, "", Json("boom")}, "-32603: \"boom\""},
        {Error{-32603, "Internal error", Json(nullptr)}, "Internal error"},
        {Error{-32602, "Invalid params", Json{{"a", 1}}}, "Invalid params: {\n  \"a\": 1\n}"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(agent_host::protocol_error_text(c.error), c.text) << c.text;
        EXPECT_EQ(agent_host::protocol_error_display(c.error), c.text) << c.text;
    }
    EXPECT_EQ(agent_host::list_sessions_request("/x y").dump(), R"({"cwd":"/x y"})");
    EXPECT_EQ(agent_host::config_options_json(nullptr), Json::array());
}

namespace {

// An agent that sends exactly what a test scripts, for the shapes the protocol's SDK
// never sends (extra or reordered members, missing ones, stop reasons it does not
// know, error records with empty messages). A prompt's text is the script, as JSON:
//   "notify": session/update params sent as they are
//   "ask":    session/request_permission params; what came back is reported in a
//             last update {"sessionId": "s", "update": {"sessionUpdate": "x_asked",
//             "asked": [...]}}
//   "answer": the prompt's answer
agent_host::InProcessRunner scripted_agent() {
    using jsonrpc::Connection;
    using jsonrpc::Error;
    using jsonrpc::Result;
    using jsonrpc::Run;
    return [](std::unique_ptr<jsonrpc::Duplex> end, std::string) -> asio::awaitable<util::Expected<void, Error>> {
        auto ex = co_await asio::this_coro::executor;
        Connection conn(ex, std::move(end));
        conn.on_request("initialize", Run::Inline, [](Json, Connection) -> asio::awaitable<Result> {
            co_return Json::parse(R"({"protocolVersion":1,"authMethods":[{"id":"only","name":"Only"}]})");
        });
        conn.on_request("authenticate", Run::Inline, [](Json, Connection) -> asio::awaitable<Result> {
            co_return util::unexpected(Error{-32000, "Authentication required", Json("still signed out")});
        });
        conn.on_request("logout", Run::Inline, [](Json, Connection) -> asio::awaitable<Result> {
            co_return util::unexpected(Error{-32603, "", Json(nullptr)});
        });
        // The handler waits for answers that arrive on the very connection being served, so it
        // must not hold up the serving while it waits.
        conn.on_request("session/prompt", Run::Task, [](Json p, Connection c) -> asio::awaitable<Result> {
            Json script = Json::parse(p["prompt"][0]["text"].get<std::string>());
            const std::string update = "session/update";
            const std::string ask = "session/request_permission";
            // A member missing from the script reads as null, which loops zero times, so a script
            // may leave out "notify" or "ask". All notifications go out before the first question.
            for (auto& n : script["notify"]) c.notify(update, n);
            Json asked = Json::array();
            for (auto& q : script["ask"]) {
                auto answer = co_await c.request(ask, q);
                // A refused question is recorded as its error record and the script goes on, so
                // one turn can show accepted and refused questions side by side.
                asked.push_back(answer ? *answer : answer.error().to_json());
            }
            Json report = Json::object();
            report["sessionId"] = "s";
            report["update"] = Json{{"sessionUpdate", "x_asked"}, {"asked", asked}};
            // Without questions there is no report, so such a script adds no update of its own to
            // the window's log.
            if (!asked.empty()) c.notify(update, report);
            co_return script["answer"];
        });
        co_return co_await conn.serve();
    };
}

// No session is registered on this client. Tests prompt the id "s" directly, which works because
// the scripted agent does not check ids and its scripts request no files.
std::shared_ptr<AgentClient> scripted_client(Window& w) {
    AgentClientConfig c;
    c.launch = agent_host::InProcessLaunch{scripted_agent(), "Scripted"};
    c.root_resolver = [](const std::optional<std::string>& cwd) { return agent_host::validate_session_root(*cwd); };
    c.mcp_servers = [](const std::optional<std::string>&) { return Json::array(); };
    return std::make_shared<AgentClient>(std::move(c), w.host());
}

}  // namespace

// Of the six notifications two reach the window: "plan", without its extra member and null _meta,
// and the unknown kind, put in order with its _meta kept. The other four lack an update, a string
// session id, an object as update, or a kind. The second question has no options, so it is
// answered with -32602 and the window is not asked.
TEST(AgentClient, TheWindowGetsTheProtocolsMembersInTheirOrder) {
    Window w;
    auto client = scripted_client(w);
    Json script = Json::parse(R"({
      "notify": [
        {"update": {"sessionUpdate": "plan", "entries": []}, "extra": 1, "sessionId": "s", "_meta": null},
        {"_meta": {"k": 1}, "update": {"sessionUpdate": "x_unknown"}, "sessionId": "s"},
        {"sessionId": "s"},
        {"sessionId": 5, "update": {}},
        {"sessionId": "s", "update": "text"},
        {"sessionId": "s", "update": {"content": {"type": "text", "text": "no kind"}}}
      ],
      "ask": [
        {"options": [{"optionId": "a", "name": "Allow", "kind": "allow_once"}],
         "toolCall": {"toolCallId": "t", "title": "write"}, "extra": true, "sessionId": "s"},
        {"sessionId": "s", "toolCall": {"toolCallId": "t"}}
      ],
      "answer": {"stopReason": "max_tokens"}
    })");
    ASSERT_TRUE(run(client->prompt("s", script.dump())));
    auto asked = w.at(w.wait_for("agent_permission_requested")).payload;
    EXPECT_EQ(asked["request"].dump(),
              R"({"sessionId":"s","toolCall":{"toolCallId":"t","title":"write"},)"
              R"("options":[{"optionId":"a","name":"Allow","kind":"allow_once"}]})");
    ASSERT_TRUE(client->respond_permission(asked["requestId"], "a"));
    w.wait_for("agent_turn_ended");
    // The entire log is compared as text, so an event too many, a changed order or a reordered
    // member fails the test.
    std::vector<std::string> seen;
    for (auto& e : w.events()) seen.push_back(e.name + " " + e.payload.dump());
    const std::vector<std::string> expected = {
        R"(agent_session_update {"sessionId":"s","update":{"sessionUpdate":"plan","entries":[]}})",
        R"(agent_session_update {"sessionId":"s","update":{"sessionUpdate":"x_unknown"},"_meta":{"k":1}})",
        "agent_permission_requested " + asked.dump(),
        R"(agent_session_update {"sessionId":"s","update":{"sessionUpdate":"x_asked","asked":[{"outcome":{"outcome":"selected","optionId":"a"}},)"
        R"({"code":-32602,"message":"Invalid params","data":"a permission request needs sessionId, toolCall and options"}]}})",
        R"(agent_turn_ended {"session_id":"s","stop_reason":"max_tokens","error":null})",
    };
    EXPECT_EQ(seen, expected);

    // Only the protocol's stop reasons end a turn; any other answer is a failed turn.
    struct Case {
        Json answer;
        Json stop_reason, error;
    };
    const Json unknown("the agent's answer to session/prompt has no stopReason the protocol knows");
    const std::vector<Case> cases = {
        {Json{{"stopReason", "end_turn"}}, "end_turn", nullptr},
        {Json{{"stopReason", "max_turn_requests"}}, "max_turn_requests", nullptr},
        {Json{{"stopReason", "refusal"}}, "refusal", nullptr},
        {Json{{"stopReason", "cancelled"}}, "cancelled", nullptr},
        {Json{{"stopReason", "paused"}}, nullptr, unknown},
        {Json{{"stopReason", 1}}, nullptr, unknown},
        {Json::object(), nullptr, unknown},
        {Json::array(), nullptr, unknown},
    };
    for (const auto& c : cases) {
        // Earlier turns for the same session have already logged their ends, so each case searches
        // from the current length.
        auto from = w.events().size();
        Json one{{"notify", Json::array()}, {"ask", Json::array()}, {"answer", c.answer}};
        ASSERT_TRUE(run(client->prompt("s", one.dump())));
        auto end = w.at(w.wait_for("agent_turn_ended", from)).payload;
        EXPECT_EQ(end, (Json{{"session_id", "s"}, {"stop_reason", c.stop_reason}, {"error", c.error}})) << c.answer;
    }

    // Sign-in and sign-out failures read as the agent's error record, the
    // authentication-required code included.
    EXPECT_EQ(run(agent_host::authenticate_client(*client, std::nullopt)).error(),
              "Authentication required: \"still signed out\"");
    // The agent's logout error has an empty message and null data, which leaves only the code as
    // text.
    EXPECT_EQ(run(agent_host::logout_client(*client)).error(), "-32603");
}
