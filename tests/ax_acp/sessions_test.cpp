// Live sessions, prompts, options, listing, close and delete against the scripted
// model service, with a host double that records what the agent sends.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "ax_acp/agent/config_options.h"
#include "ax_acp/agent/session_end.h"
#include "ax_acp/agent/session_list.h"
#include "session_fixture.h"

namespace {

using namespace axtest;

TEST(Sessions, NewSessionIsStoredWithItsOptionsAndCommands) {
    Fixture f;
    // Both paths hold dots on purpose: the stored file must show them folded, "w/sub/.." as "w"
    // and "/r/./a" as "/r/a".
    const std::string id = f.create(f.dir.path().string() + "/w/sub/..", {"/r/./a"});
    EXPECT_EQ(id.size(), 36u);
    json file = f.stored(id);
    EXPECT_EQ(file["cwd"], (f.dir / "w").string());
    EXPECT_EQ(file["roots"], json::array({"/r/a"}));
    EXPECT_EQ(file["model"], "m1");
    EXPECT_TRUE(file["title"].is_null());
    // The file holds the conversation, so it must be readable and writable by its owner alone.
    EXPECT_EQ(fs::status(f.dir / "data" / "sessions" / (id + ".json")).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

    // Without the capability chain only the model select is offered.
    json options = await(build_config_options(f.agent, "m9", false));
    EXPECT_EQ(options.dump(),
              R"([{"id":"model","name":"Model","category":"model","type":"select","currentValue":"m9","options":[{"value":"m1","name":"m1"},{"value":"m2","name":"m2"},{"value":"m3","name":"m3"}]}])");
    // The switch is offered when the whole chain down to "boolean" is present. An empty object
    // counts as support, while null counts as absent. The numbers are the options expected: 1 for
    // the model alone, 2 with the switch.
    const std::pair<const char*, size_t> chains[] = {
        {R"({"clientCapabilities":{"session":{"configOptions":{"boolean":{}}}}})", 2},
        {R"({"clientCapabilities":{"session":{"configOptions":{"boolean":null}}}})", 1},
        {R"({"clientCapabilities":{"session":{"configOptions":{}}}})", 1},
        {R"({"clientCapabilities":{"session":{}}})", 1},
        {R"({"protocolVersion":1})", 1},
    };
    for (auto [init, count] : chains) {
        store_client_info(*f.agent, json::parse(init));
        EXPECT_EQ(await(session_config_options(f.agent, id))->size(), count) << init;
    }
    // The last row left the agent with client info that has no capabilities, so the first row is
    // stored again below to make index 1 exist.
    EXPECT_EQ(await(session_config_options(f.agent, id))->size(), 1u);
    store_client_info(*f.agent, json::parse(chains[0].first));
    EXPECT_EQ((*await(session_config_options(f.agent, id)))[1].dump(),
              R"({"id":"auto_approve","name":"Auto-approve actions","description":"Run tools that change things without asking for permission","type":"boolean","currentValue":false})");

    ASSERT_TRUE(send_available_commands(*f.agent, *f.host->conn, id));
    // The command without an argument hint has no "input" member at all, while "ask" carries its
    // hint there.
    EXPECT_EQ(f.host->of(id, "available_commands_update").at(0).dump(),
              R"({"sessionUpdate":"available_commands_update","availableCommands":[{"name":"models","description":"List models"},{"name":"ask","description":"Ask","input":{"hint":"question"}}]})");
}

TEST(Sessions, BadPathsAndIdsAreRefusedWithoutTouchingAnything) {
    Fixture f;
    EXPECT_EQ(error_text(validate_session_paths("rel/dir", {}).error()), R"(-32602 Invalid params "cwd must be an absolute path")");
    EXPECT_EQ(error_text(validate_session_paths("", {"/a"}).error()), R"(-32602 Invalid params "cwd must be an absolute path")");
    EXPECT_EQ(error_text(validate_session_paths("/a", {"/b", "c"}).error()),
              R"(-32602 Invalid params "additionalDirectories entries must be absolute paths")");
    // These cover a dot, a parent path, a slash, the empty id, one character over the limit of
    // 128, and a letter outside ASCII. Ids become file names under the data folder, so each has to
    // be refused before a path is made from it.
    for (const std::string& bad : std::vector<std::string>{"a.b", "../x", "a/b", "", std::string(129, 'a'), "caf\xC3\xA9"}) {
        auto opened = await(open_session(f.agent, bad, "/w", {}, json::array()));
        ASSERT_FALSE(opened) << bad;
        EXPECT_EQ(error_text(opened.error()), "-32602 Invalid params " + json("unknown session " + bad).dump());
        auto restored = await(restore_session(f.agent, bad));
        EXPECT_EQ(error_text(restored.error()), "-32602 Invalid params " + json("unknown session " + bad).dump());
        auto answer = f.start_prompt(bad, text_prompt("hi")).get();
        // The prompt's future resolves normally and the refusal sits in the inner answer, hence
        // the arrow before error().
        EXPECT_EQ(error_text(answer->error()), "-32602 Invalid params " + json("unknown session " + bad).dump());
    }
    auto relative = await(open_session(f.agent, "ok", "w", {}, json::array()));
    EXPECT_EQ(error_text(relative.error()), R"(-32602 Invalid params "cwd must be an absolute path")");
    // Not even the sessions folder was created, which shows that the refusals came before any
    // write.
    EXPECT_FALSE(fs::exists(f.dir / "data" / "sessions"));
    EXPECT_TRUE(f.agent->live_sessions.empty());
    // 128 characters is still an id.
    EXPECT_TRUE(*await(open_session(f.agent, std::string(128, 'a'), "/w", {}, json::array())));
}

TEST(Sessions, PromptTitlesRunsSavesAndAnnounces) {
    Fixture f;
    const std::string id = f.create(f.dir.path().string());
    f.server.push(FakeLlm::events({chunk("Hel"), chunk("lo", "stop")}));
    // The leading spaces, the CRLF and the second line are there to show that the title is trimmed
    // to the first line, while the stored message keeps the text exactly as sent.
    auto answer = f.prompt(id, "  Fix the build\r\nthen test  ");
    ASSERT_TRUE(answer) << error_text(answer.error());
    EXPECT_EQ(answer->dump(), R"({"stopReason":"end_turn"})");
    // Text that arrives in one read goes on as one chunk, so "Hel" and "lo" may be
    // one chunk or two, of one message.
    std::vector<std::string> kinds = f.host->kinds(id);
    // Collapses neighbouring repeats so that the check doesn't depend on how the network split the
    // text.
    kinds.erase(std::unique(kinds.begin(), kinds.end()), kinds.end());
    // The first info update announces the new title before the model's text, and the second
    // reports the new time once the turn is over.
    EXPECT_EQ(kinds, (std::vector<std::string>{"session_info_update", "agent_message_chunk", "session_info_update"}));
    std::string said;
    std::set<std::string> message_ids;
    for (const json& c : f.host->of(id, "agent_message_chunk")) {
        said += c["content"]["text"].get<std::string>();
        message_ids.insert(c["messageId"].get<std::string>());
    }
    EXPECT_EQ(said, "Hello");
    EXPECT_EQ(message_ids.size(), 1u);
    auto infos = f.host->of(id, "session_info_update");
    EXPECT_EQ(infos[0]["title"], "Fix the build");
    EXPECT_FALSE(infos[1].contains("title"));
    json file = f.stored(id);
    EXPECT_EQ(file["title"], "Fix the build");
    // The announced time must be the one in the file, so a client's list agrees with a later
    // session listing.
    EXPECT_EQ(infos[1]["updatedAt"], format_timestamp(file["updated_at"].get<std::uint64_t>()));
    ASSERT_EQ(file["messages"].size(), 2u);
    EXPECT_EQ(file["messages"][0].dump(), R"({"role":"user","content":"  Fix the build\r\nthen test  "})");
    EXPECT_EQ(file["messages"][1].dump(), R"({"role":"assistant","content":"Hello"})");
    auto seen = f.server.seen();
    EXPECT_NE(seen.at(0).body.find(R"({"role":"system","content":"app in )" + f.dir.path().string() + R"("})"), std::string::npos);

    // A later prompt keeps the title and sends no title update; the system message
    // is never stored.
    f.server.push(FakeLlm::events({chunk("again", "stop")}));
    ASSERT_TRUE(f.prompt(id, "second"));
    // Two from the first prompt and one from this one, which carries just the time.
    EXPECT_EQ(f.host->of(id, "session_info_update").size(), 3u);
    EXPECT_EQ(f.stored(id)["title"], "Fix the build");
    // Two messages per turn, user and assistant. A stored system message would make this more than
    // four.
    EXPECT_EQ(f.stored(id)["messages"].size(), 4u);
    EXPECT_FALSE(f.running(id));
    ASSERT_TRUE(send_available_commands(*f.agent, *f.host->conn, id));
    EXPECT_EQ(schema_complaints(*f.host), "[]");
}

TEST(Sessions, TitlesAndSettings) {
    const std::string eighty(80, 'x');
    // Titles are capped at 80 characters, not bytes. 81 characters are cut to 79 plus the
    // ellipsis. In the row with 78 x's the cut falls just after the space, which is then trimmed,
    // so the result has 79 characters. A blank first line gives an empty title even when text
    // follows it.
    const std::pair<std::string, std::string> titles[] = {
        {"one\ntwo", "one"},
        {"\u3000 spaced \t", "spaced"},
        {"\n  second line", ""},
        {eighty, eighty},
        {eighty + "y", std::string(79, 'x') + "\u2026"},
        {std::string(78, 'x') + " \u00e9\u00e9\u00e9", std::string(78, 'x') + "\u2026"},
        {std::string(79, 'a') + "\u00e9\u00e9", std::string(79, 'a') + "\u2026"},
    };
    for (const auto& [in, out] : titles) EXPECT_EQ(make_session_title(in), out) << in;

    axtest::EnvGuard env;
    // A fraction comes back as whole seconds, 1.5 as 2. Zero, signs, spaces, trailing letters, the
    // empty text and a number too large for 64 bits all fall back to the default of 120, just like
    // an unset variable.
    const std::pair<std::optional<std::string>, long> limits[] = {
        {"30", 30}, {"1.5", 2}, {"+30", 120}, {"0", 120}, {" 30", 120}, {"-1", 120}, {"1a", 120}, {"", 120}, {"18446744073709551616", 120}, {std::nullopt, 120}};
    for (const auto& [value, secs] : limits) {
        env.set("AXT_COMMAND_TIMEOUT_SECS", value);
        EXPECT_EQ(command_timeout("AXT").count(), secs) << value.value_or("(unset)");
    }

    // Context is added from the inside out and printed outermost first.
    EXPECT_EQ(error_text(error_to_json_data(Error("disk full").context("writing x").context("saving"))),
              R"(-32603 Internal error "saving: writing x: disk full")");
    // An endpoint error is passed on as structured data, with its message and status, and the
    // added context is left out so that a client can read the status.
    EXPECT_EQ(error_text(error_to_json_data(Error::endpoint({"LLM endpoint", 402, "pay up"}).context("sending chat completion request"))),
              R"(-32603 Internal error {"message":"pay up","status":402})");
}

TEST(Sessions, OnePromptAtATimeSlashAnswersMeanwhileAndCancel) {
    Fixture f;
    const std::string id = f.create("/w");
    // The reply sends one piece and then stays open, which keeps the prompt running for as long as
    // the test needs it.
    f.server.push(FakeLlm::Reply{200, {FakeLlm::write("data: " + chunk("partial") + "\n\n"), FakeLlm::hold()}});
    auto first = f.start_prompt(id, text_prompt("long job"));
    // Waiting for the first text makes sure that the turn is really streaming before the other
    // prompts are sent.
    ASSERT_TRUE(wait_until([&] { return !f.host->of(id, "agent_message_chunk").empty(); }));

    // A slash command the profile answers does not wait for the running prompt.
    auto slash = f.prompt(id, "  /models");
    EXPECT_EQ(slash->dump(), R"({"stopReason":"end_turn"})");
    auto chunks = f.host->of(id, "agent_message_chunk");
    // The raw text is echoed with its leading spaces, so the profile got the prompt untrimmed.
    EXPECT_EQ(chunks.back()["content"]["text"], "[  /models] m1: m1 m2 m3");
    EXPECT_EQ(chunks.back()["messageId"].get<std::string>().size(), 36u);

    // Any other prompt is refused while one runs; two blocks are no slash command.
    std::vector<json> two = text_prompt("/models");
    two.push_back(json{{"type", "text"}, {"text", "more"}});
    // "/unknown" looks like a command, but the profile returns nullopt for it, so it is treated as
    // a normal prompt and refused like one.
    for (auto blocks : {text_prompt("another"), text_prompt("/unknown"), two}) {
        auto refused = f.start_prompt(id, blocks).get();
        EXPECT_EQ(error_text(refused->error()),
                  "-32603 Internal error " + json("a prompt is already running for session " + id).dump());
    }
    cancel_session(*f.agent, "no-such-session");
    // Cancelling an unknown id must not disturb this session: its prompt is still pending after
    // 200 ms.
    EXPECT_EQ(first.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    cancel_session(*f.agent, id);
    auto answer = first.get();
    EXPECT_EQ((*answer)->dump(), R"({"stopReason":"cancelled"})");
    // Cancelling must also drop the connection to the model service, not just stop listening to
    // it.
    EXPECT_TRUE(f.server.wait_client_closed(3000));
    EXPECT_FALSE(f.running(id));
    json file = f.stored(id);
    // The user's message survives the cancel, but the partial answer that was already streamed is
    // not stored.
    ASSERT_EQ(file["messages"].size(), 1u);
    EXPECT_EQ(file["messages"][0]["content"], "long job");
    EXPECT_EQ(file["title"], "long job");
    EXPECT_EQ(schema_complaints(*f.host), "[]");
}

TEST(Sessions, FailedTurnsKeepTheirHistoryAndAnswerTheError) {
    Fixture f;
    const std::string id = f.create("/w");
    f.server.push(FakeLlm::body(429, R"({"error":{"message":"slow down"}})"));
    auto answer = f.prompt(id, "x");
    EXPECT_EQ(error_text(answer.error()), R"(-32603 Internal error {"message":"slow down","status":429})");
    EXPECT_FALSE(f.running(id));
    // The failed turn still saved its user message, which becomes the first of the six messages
    // counted below.
    EXPECT_EQ(f.stored(id)["messages"].size(), 1u);
    // A tool that throws fails its own call, never the turn: the call ends "failed",
    // the next call of the same answer still runs, and the model hears of both.
    auto call = [](int index, const char* call_id, const char* name) {
        return json{{"index", index}, {"id", call_id}, {"type", "function"}, {"function", {{"name", name}, {"arguments", "{}"}}}};
    };
    // One model answer asks for two tools. "boom" throws and "nope" is a name that no tool set
    // handles, so both failure paths run in the same turn.
    f.server.push(FakeLlm::events({json{{"choices", json::array({json{{"delta", json{{"tool_calls", json::array({call(0, "b1", "boom"), call(1, "b2", "nope")})}}}}})}}.dump()}));
    f.server.push(FakeLlm::events({chunk("recovered", "stop")}));
    auto thrown = f.prompt(id, "y");
    ASSERT_TRUE(thrown) << error_text(thrown.error());
    EXPECT_EQ(thrown->dump(), R"({"stopReason":"end_turn"})");
    EXPECT_FALSE(f.running(id));
    std::vector<std::string> ends;
    for (const auto& u : f.host->of(id, "tool_call_update"))
        ends.push_back(u["toolCallId"].get<std::string>() + " " + u["status"].get<std::string>() + " " +
                       u["rawOutput"]["output"].get<std::string>());
    EXPECT_EQ(ends, (std::vector<std::string>{"b1 failed Error: exploded", "b2 failed Error: unknown tool `nope`"}));
    json history = f.stored(id)["messages"];
    // The six are "x" from the failed turn, "y", the assistant message with the two calls, the two
    // tool results, and "recovered". That puts the result for b1 at index 3.
    ASSERT_EQ(history.size(), 6u);
    EXPECT_EQ(history[3].dump(), R"({"role":"tool","tool_call_id":"b1","content":"Error: exploded","x_failed":true})");
    EXPECT_EQ(history[5]["content"], "recovered");
    // A blank prompt leaves the title absent.
    Fixture g;
    const std::string other = g.create("/w");
    g.server.push(FakeLlm::events({chunk("ok", "stop")}));
    ASSERT_TRUE(g.prompt(other, " \n "));
    EXPECT_TRUE(g.stored(other)["title"].is_null());
}

TEST(Sessions, OpeningLiveStoredUnknownAndBrokenSessions) {
    Fixture f;
    axtest::LogCapture log;
    const std::string id = f.create("/w", {"/r1"});
    f.server.push(FakeLlm::events({chunk("ok", "stop")}));
    ASSERT_TRUE(f.prompt(id, "hello"));

    // Live: nothing is read (a broken file does not matter), history kept, cwd replaced.
    const fs::path file = f.dir / "data" / "sessions" / (id + ".json");
    const std::string saved = axtest::read_file(file);
    // Breaking the file proves that opening a live session works from memory: a read would fail to
    // parse it.
    axtest::write_file(file, "{broken");
    auto live = await(open_session(f.agent, id, "/w2/x/..", {}, json::array()));
    ASSERT_TRUE(live);
    // The value tells whether the history is missing, so false means the conversation was found.
    EXPECT_FALSE(*live);
    // The file parses again because opening the session saved it afresh, with the folded new
    // folder.
    EXPECT_EQ(f.stored(id)["cwd"], "/w2");
    // An empty list of extra directories leaves the earlier roots in place; it does not clear
    // them.
    EXPECT_EQ(f.stored(id)["roots"], json::array({"/r1"}));
    EXPECT_EQ(f.stored(id)["messages"].size(), 2u);

    // Stored: a new agent reads the file; roots replaced only when named.
    auto second = f.fresh_agent();
    f.agent = second;
    auto stored = await(open_session(f.agent, id, "/w3", {"/r2", "/r3"}, json::array()));
    ASSERT_TRUE(stored);
    EXPECT_FALSE(*stored);
    EXPECT_EQ(f.stored(id)["roots"], json::array({"/r2", "/r3"}));
    // The new agent had nothing in memory, so these two messages must have come from the file.
    EXPECT_EQ(live_session_messages(*f.agent, id)->size(), 2u);

    // Unknown: opened empty with the current model, history missing.
    auto unknown = await(open_session(f.agent, "never-seen", "/w", {}, json::array()));
    ASSERT_TRUE(unknown);
    EXPECT_TRUE(*unknown);
    // An unknown session is also saved on opening, with the configured default model.
    EXPECT_EQ(f.stored("never-seen")["model"], "m1");
    ASSERT_TRUE(send_history_missing_notice(*f.agent, *f.host->conn, "never-seen"));
    EXPECT_EQ(f.host->of("never-seen", "agent_message_chunk").at(0)["content"]["text"],
              "Axt no longer has this conversation's history, so it starts fresh from here.");

    // Broken: an internal error naming the file; the session does not become live.
    auto third = f.fresh_agent();
    axtest::write_file(f.dir / "data" / "sessions" / "broken.json", "{broken");
    auto broken = await(open_session(third, "broken", "/w", {}, json::array()));
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().code, -32603);
    // Only the start is compared, as the rest is the JSON parser's own wording.
    EXPECT_TRUE(broken.error().data->get<std::string>().starts_with(
        "parsing " + (f.dir / "data" / "sessions" / "broken.json").string() + ": "));
    EXPECT_TRUE(third->live_sessions.empty());
    auto restore_broken = await(restore_session(third, "broken"));
    EXPECT_EQ(restore_broken.error().code, -32603);
    // An absent file is the client's mistake and gives -32602, while a file that can't be parsed
    // is an internal error, -32603.
    EXPECT_EQ(error_text(await(restore_session(third, "nothing")).error()), R"(-32602 Invalid params "unknown session nothing")");

    // Restored before a prompt: logged, with the stored members.
    auto fourth = f.fresh_agent();
    ASSERT_TRUE(await(restore_session(fourth, id)));
    // Restoring takes no paths, so the roots are those saved by the last open, the one that named
    // /r2 and /r3.
    EXPECT_EQ(fourth->live_sessions.at(id).roots, (std::vector<fs::path>{"/r2", "/r3"}));
    const auto lines = log.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "INFO ax_acp::agent: restored session " + id + " from disk"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "WARN ax_acp::agent: session never-seen has no saved history; reopening it empty"),
              lines.end());
    (void)saved;
}

TEST(Sessions, ConfigOptionChanges) {
    Fixture f;
    const std::string id = f.create("/w");
    auto changed = await(set_config_option(f.agent, id, "model", json("m3")));
    ASSERT_TRUE(changed);
    // The answer holds the full list of options and not just the changed one, so the model is
    // found at index 0.
    EXPECT_EQ((*changed)[0]["currentValue"], "m3");
    EXPECT_EQ(f.stored(id)["model"], "m3");
    // After a restart the model stays; the switch comes back at the default.
    auto restarted = f.fresh_agent();
    ASSERT_TRUE(await(restore_session(restarted, id)));
    EXPECT_EQ(session_settings(*restarted, id)->model, "m3");

    // Ids are case-sensitive, values are checked for type and then against the known models, and
    // the switch counts as unknown until the client declares support for boolean options.
    const std::tuple<std::string, json, std::string> refusals[] = {
        {"model", json(true), R"("model must be a value id")"},
        {"model", json("m9"), R"("unknown model m9")"},
        {"Model", json("m1"), R"("unknown config option Model")"},
        {"auto_approve", json(true), R"("unknown config option auto_approve")"},
    };
    for (const auto& [option, value, data] : refusals)
        EXPECT_EQ(error_text(await(set_config_option(f.agent, id, option, value)).error()), "-32602 Invalid params " + data);
    store_client_info(*f.agent, json::parse(R"({"clientCapabilities":{"session":{"configOptions":{"boolean":{}}}}})"));
    // With support declared, the same option is recognised, and the refusal is now about the type:
    // the string "true" is not converted.
    EXPECT_EQ(error_text(await(set_config_option(f.agent, id, "auto_approve", json("true"))).error()),
              R"(-32602 Invalid params "auto_approve must be a boolean")");
    auto on = await(set_config_option(f.agent, id, "auto_approve", json(true)));
    EXPECT_EQ((*on)[1]["currentValue"], true);
    EXPECT_TRUE(session_settings(*f.agent, id)->auto_approve);
    EXPECT_EQ(error_text(await(set_config_option(f.agent, "gone", "model", json("m1"))).error()),
              R"(-32602 Invalid params "unknown session gone")");
}

TEST(Sessions, ListingMergesFiltersOrdersAndCaps) {
    Fixture f;
    // Even numbers go to /b and odd ones to /a, with times from 1000 to 1249, so the highest
    // number is the newest.
    for (int i = 0; i < 250; ++i) {
        StoredSession s;
        s.cwd = i % 2 ? "/a" : "/b";
        s.updated_at = 1000 + i;
        s.model = "m1";
        ASSERT_TRUE(f.agent->store.save_session(fmt::format("s{:03}", i), s));
    }
    // Equal times order by id; a live session overrides its file and a live one
    // never saved is listed too.
    StoredSession tie;
    tie.cwd = "/b";
    tie.updated_at = 5000;
    ASSERT_TRUE(f.agent->store.save_session("tb", tie));
    ASSERT_TRUE(f.agent->store.save_session("ta", tie));
    ASSERT_TRUE(f.agent->store.save_session("t", tie));
    // This entry reuses the id s000, whose file says /b and time 1000. Listing it first and in /a
    // proves that the live record wins.
    LiveSession live = new_session("/a", {"/x"}, "m1", false, nullptr);
    live.updated_at = 9000;
    live.title = "Live";
    insert_live_session(*f.agent, "s000", std::move(live));
    LiveSession unsaved = new_session("/b", {}, "m1", false, nullptr);
    unsaved.updated_at = 0;
    insert_live_session(*f.agent, "zz", std::move(unsaved));

    auto all = list_sessions_request(*f.agent, {});
    ASSERT_TRUE(all);
    const json& sessions = (*all)["sessions"];
    EXPECT_EQ(all->size(), 1u);
    // There are 254 distinct sessions: 250 numbered ones, with s000 counted once, three ties and
    // zz. The list is cut at 200 after sorting, so the newest stay.
    ASSERT_EQ(sessions.size(), 200u);
    // Times are in seconds, so 9000 becomes 02:30 on the first day of 1970.
    EXPECT_EQ(sessions[0].dump(),
              R"({"sessionId":"s000","cwd":"/a","additionalDirectories":["/x"],"title":"Live","updatedAt":"1970-01-01T02:30:00Z"})");
    EXPECT_EQ(sessions[1]["sessionId"], "t");
    EXPECT_EQ(sessions[2]["sessionId"], "ta");
    EXPECT_EQ(sessions[3]["sessionId"], "tb");
    EXPECT_EQ(sessions[4]["sessionId"], "s249");
    // s249 stands at index 4, so index 199 is 195 places further down: 249 - 195 = 54.
    EXPECT_EQ(sessions[199]["sessionId"], "s054");

    auto by_cwd = list_sessions_request(*f.agent, {"/b/sub/..", std::nullopt});
    EXPECT_EQ((*by_cwd)["sessions"].size(), 128u);  // 124 even ids (s000 is live in /a), three ties, zz
    // A session without a title leaves the member out. Time 0 puts zz last, which is why it is cut
    // from the unfiltered list but still appears here.
    EXPECT_EQ((*by_cwd)["sessions"].back().dump(),
              R"({"sessionId":"zz","cwd":"/b","additionalDirectories":[],"updatedAt":"1970-01-01T00:00:00Z"})");
    EXPECT_EQ((*list_sessions_request(*f.agent, {"/nowhere", std::nullopt}))["sessions"].size(), 0u);
    EXPECT_EQ(error_text(list_sessions_request(*f.agent, {std::nullopt, "abc"}).error()),
              R"(-32602 Invalid params "invalid cursor abc")");
    // An empty cursor is still a cursor that was given, so it is refused and not treated as
    // absent.
    EXPECT_EQ(error_text(list_sessions_request(*f.agent, {std::nullopt, ""}).error()),
              R"(-32602 Invalid params "invalid cursor ")");

    Fixture empty;
    EXPECT_EQ(list_sessions_request(*empty.agent, {})->dump(), R"({"sessions":[]})");
}

TEST(Sessions, CloseAndDelete) {
    Fixture f;
    const std::string stored = f.create("/w");
    const fs::path scratch = f.dir / "data" / "scratch" / stored;
    axtest::write_file(scratch / "audio-1.wav", "RIFF");
    // Closing removes the session from memory along with its scratch folder, but leaves the saved
    // conversation in place.
    ASSERT_TRUE(close_session(*f.agent, stored));
    EXPECT_FALSE(fs::exists(scratch));
    EXPECT_TRUE(fs::exists(f.dir / "data" / "sessions" / (stored + ".json")));
    EXPECT_TRUE(close_session(*f.agent, stored));  // only stored now: still fine

    // Live but never stored: the second close knows it no more.
    insert_live_session(*f.agent, "mem", new_session("/w", {}, "m1", false, nullptr));
    EXPECT_TRUE(close_session(*f.agent, "mem"));
    // Nothing was written for "mem", so after the first close there is neither a live record nor a
    // file to know it by.
    EXPECT_EQ(error_text(close_session(*f.agent, "mem").error()), R"(-32602 Invalid params "unknown session mem")");
    for (const std::string& bad : std::vector<std::string>{"a.b", "a/b", std::string(129, 'x'), ""}) {
        EXPECT_EQ(error_text(close_session(*f.agent, bad).error()),
                  "-32602 Invalid params " + json("unknown session " + bad).dump());
        // Deleting succeeds even for malformed ids, as there is nothing stored under them, whereas
        // closing reports them as unknown.
        EXPECT_TRUE(delete_session_request(*f.agent, bad));
    }
    axtest::write_file(f.dir / "data" / "sessions" / "broken.json", "{");
    // Closing treats a file it can't parse as no session, unlike opening, which reports the parse
    // error.
    EXPECT_EQ(error_text(close_session(*f.agent, "broken").error()), R"(-32602 Invalid params "unknown session broken")");

    // The scratch folder is written again because the close above removed it, so that the delete
    // has one to clean up.
    axtest::write_file(scratch / "audio-2.wav", "RIFF");
    EXPECT_EQ(delete_session_request(*f.agent, stored)->dump(), "{}");
    EXPECT_FALSE(fs::exists(f.dir / "data" / "sessions" / (stored + ".json")));
    EXPECT_FALSE(fs::exists(scratch));
    // Deleting a second time succeeds as well, so a client can repeat the request without special
    // handling.
    EXPECT_TRUE(delete_session_request(*f.agent, stored));
    EXPECT_EQ(error_text(close_session(*f.agent, stored).error()),
              "-32602 Invalid params " + json("unknown session " + stored).dump());
}

TEST(Sessions, EndingDuringAPromptKeepsItsResultsOut) {
    // Each way of ending gets a fresh fixture. The held reply guarantees that the prompt is still
    // in progress when the session is ended.
    for (const std::string how : {"delete", "close", "close-and-reopen"}) {
        Fixture f;
        const std::string id = f.create("/w");
        f.server.push(FakeLlm::Reply{200, {FakeLlm::write("data: " + chunk("partial") + "\n\n"), FakeLlm::hold()}});
        auto running = f.start_prompt(id, text_prompt("doomed"));
        ASSERT_TRUE(wait_until([&] { return !f.host->of(id, "agent_message_chunk").empty(); })) << how;
        const std::string before = axtest::read_file(f.dir / "data" / "sessions" / (id + ".json"));
        if (how == "delete") {
            ASSERT_TRUE(delete_session_request(*f.agent, id));
        } else {
            ASSERT_TRUE(close_session(*f.agent, id));
        }
        if (how == "close-and-reopen") {
            // Reopened before the old prompt finished: a new record the old one must not touch.
            ASSERT_FALSE(*await(open_session(f.agent, id, "/w", {}, json::array())));
        }
        // Ending the session cancels its prompt, so this returns although the server never
        // finishes its reply. The checks have to come after it, since that is when a late save by
        // the old prompt would show.
        auto answer = running.get();
        EXPECT_EQ((*answer)->dump(), R"({"stopReason":"cancelled"})") << how;
        const fs::path file = f.dir / "data" / "sessions" / (id + ".json");
        if (how == "delete") {
            EXPECT_FALSE(fs::exists(file));
            // The finishing prompt must not bring the deleted session back, either on disk or in
            // memory.
            EXPECT_TRUE(f.agent->live_sessions.empty());
        } else {
            // The file holds what it held before the prompt (the reopen saved the
            // same record again); nothing of the cancelled turn.
            EXPECT_EQ(f.stored(id)["messages"].size(), 0u) << how;
            EXPECT_TRUE(f.stored(id)["title"].is_null()) << how;
            (void)before;
        }
        if (how == "close-and-reopen") {
            // The old prompt must neither leave the new record marked as running, which would
            // block later prompts, nor add its messages to it.
            EXPECT_FALSE(f.running(id));
            EXPECT_TRUE(live_session_messages(*f.agent, id)->empty());
            // And the reopened session runs prompts again.
            f.server.push(FakeLlm::events({chunk("fine", "stop")}));
            EXPECT_TRUE(f.prompt(id, "again"));
            // Just this turn's user and assistant messages: "doomed" left no trace.
            EXPECT_EQ(f.stored(id)["messages"].size(), 2u);
        }
    }
}

TEST(Sessions, MessageTextContent) {
    // Text parts and image placeholders are joined by a blank line. Parts with a text that isn't a
    // string, without a type, or of another type such as audio are skipped, and a message that
    // isn't an object gives an empty string instead of an error.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"role":"user","content":"plain"})", "plain"},
        {R"({"role":"user","content":[{"type":"text","text":"a"},{"type":"image_url","image_url":{}},{"type":"text","text":"b"}]})",
         "a\n\n[image]\n\nb"},
        {R"({"role":"user","content":[{"type":"text","text":1},{"text":"x"},{"type":"audio"}]})", ""},
        {R"({"role":"user","content":null})", ""},
        {R"({"role":"user"})", ""},
        {R"("text")", ""},
    };
    for (auto [in, out] : cases) EXPECT_EQ(message_text_content(json::parse(in)), out) << in;
}

}  // namespace
