/*
 * Runs the streaming chat client against a scripted local server and checks the deltas passed to
 * the callback, the final completion, the error texts and the requests sent. A test queues replies
 * with `push`, runs `call`, which blocks until the stream has ended, and examines the returned
 * `Outcome`. Replies are taken in order, one per HTTP request, so a call that retries uses two.
 * Several checks depend on how bytes are grouped into writes and on the pauses between them, so
 * changing a script's steps can change what it proves.
 */
#include <gtest/gtest.h>

#include <chrono>

#include <asio/experimental/awaitable_operators.hpp>
#include <fmt/format.h>

#include "ax_acp/agent/cancel.h"
#include "ax_acp/llm/llm_client.h"
#include "fake_llm.h"
#include "support.h"

namespace {

using namespace ax_acp;
using json = nlohmann::ordered_json;
using axtest::FakeLlm;

// `deltas` and `times` run in parallel, one entry per callback. `result` starts as a failure, so a
// call that never completes cannot pass for a success.
struct Outcome {
    Result<Completion> result = fail("not run");
    std::vector<std::string> deltas;
    std::vector<std::chrono::steady_clock::time_point> times;
    std::chrono::steady_clock::time_point ended;
};

Outcome call(const FakeLlm& server, std::optional<std::string> key = "k", ProviderKind kind = ProviderKind::OpenAi) {
    // The configured model differs from the "m1" passed with the call; the request body checked
    // below shows that the argument is the one sent.
    LlmClient client = new_llm_client(ProviderConfig{server.base_url(), "cfg-model", key, kind});
    Outcome out;
    auto make = [&]() -> asio::awaitable<void> {
        DeltaCallback cb = [&](const StreamDelta& d) {
            out.deltas.push_back((d.kind == StreamDelta::Kind::Text ? "T:" : "R:") + std::string(d.text));
            out.times.push_back(std::chrono::steady_clock::now());
        };
        std::vector<json> messages = {json{{"role", "user"}, {"content", "hi"}}};
        json tools = json::array();
        out.result = co_await stream_chat_completion(client, "m1", std::move(messages), std::move(tools), std::move(cb));
        out.ended = std::chrono::steady_clock::now();
    };
    axtest::run_sync(make);
    return out;
}

// delta("content", "a") gives {"choices":[{"index":0,"delta":{"content":"a"}}]}.
std::string delta(const std::string& field, const std::string& text) {
    return json{{"choices", json::array({json{{"index", 0}, {"delta", json{{field, text}}}}})}}.dump();
}

TEST(ModelClient, StreamsTextAndReasoningByTheLineRules) {
    FakeLlm server;
    FakeLlm::Reply r;
    // Walks through the line rules: comments and other fields are skipped, leading blanks and a
    // missing space after the colon are accepted, and "DATA:" is not a data line. Later writes cut
    // a character and a JSON object in two, so the client has to keep an unfinished line until the
    // next read.
    r.steps = {
        FakeLlm::write(": comment\nevent: message\nid: 1\nretry: 5\n\n"),
        FakeLlm::write("data: " + delta("reasoning_content", "think") + "\r\n\r\n"),
        FakeLlm::write("   data:" + delta("content", "Hel") + "\n"),
        FakeLlm::pause(400),
        FakeLlm::write("DATA: " + delta("content", "ignored") + "\n"),
        FakeLlm::write("data:\n"),
        FakeLlm::write("data: {not json}\n"),
        // "é" split across two TCP writes, two lines and half of a third in one write.
        FakeLlm::write("data: {\"choices\":[{\"delta\":{\"content\":\"lo \xC3"),
        FakeLlm::write("\xA9\"}}]}\ndata: " + delta("content", "!") + "\ndata: " +
                       R"({"choices":[],"usage":{"prompt_tokens":3,"completion_tokens":4,"total_tokens":7}})" + "\ndata: {\"cho"),
        FakeLlm::write("ices\":[{\"finish_reason\":\"stop\"}]}\n"),
        FakeLlm::write("data:[DONE]\n"),
        FakeLlm::write("data: " + delta("content", "after done") + "\n"),
    };
    server.push(r);
    axtest::LogCapture log;
    Outcome o = call(server);
    ASSERT_TRUE(o.result) << o.result.error().chain_text();
    // "lo \xC3\xA9" and "!" end in the same write: one delta.
    EXPECT_EQ(o.deltas, (std::vector<std::string>{"R:think", "T:Hel", "T:lo \xC3\xA9!"}));
    // Built from "Hel", "lo é" and "!". The text after [DONE] is missing because the stream counts
    // as over there.
    EXPECT_EQ(o.result->content, "Hello \xC3\xA9!");
    EXPECT_EQ(o.result->finish_reason, "stop");
    // The usage chunk has an empty `choices` array and must still be read.
    EXPECT_EQ(o.result->usage->total_tokens, 7u);
    // The first text reached the callback well before the stream ended.
    EXPECT_GT(o.ended - o.times[1], std::chrono::milliseconds(300));
    int warnings = 0;
    for (const auto& l : log.lines()) {
        if (l.starts_with("WARN ax_acp::llm: skipping unparseable chunk (")) ++warnings;
    }
    // The empty "data:" and "{not json}" give one warning each; neither ends the stream.
    EXPECT_EQ(warnings, 2);

    auto seen = server.seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].path, "/v1/chat/completions");
    EXPECT_NE(seen[0].head.find("Authorization: Bearer k"), std::string::npos);
    EXPECT_NE(seen[0].head.find("Content-Type: application/json"), std::string::npos);
    // Compared as exact text, so the order of the fields matters too.
    EXPECT_EQ(seen[0].body,
              R"({"model":"m1","messages":[{"role":"user","content":"hi"}],"tools":[],"stream":true,"stream_options":{"include_usage":true}})");
}

std::string kinds_text(const std::vector<std::string>& deltas, char kind) {
    std::string all;
    for (const auto& d : deltas) {
        // Drops the two-character "T:" or "R:" prefix. Joined text can be compared between runs
        // whose deltas were split differently by timing.
        if (d[0] == kind) all += d.substr(2);
    }
    return all;
}

void expect_same_completion(const Completion& a, const Completion& b) {
    EXPECT_EQ(a.content, b.content);
    EXPECT_EQ(a.finish_reason, b.finish_reason);
    // Keeps the reads below from touching an empty optional. A failed ASSERT leaves only this
    // helper, and the calling test goes on.
    ASSERT_EQ(a.usage.has_value(), b.usage.has_value());
    if (a.usage) {
        EXPECT_EQ(a.usage->total_tokens, b.usage->total_tokens);
    }
    ASSERT_EQ(a.tool_calls.size(), b.tool_calls.size());
    for (size_t i = 0; i < a.tool_calls.size(); ++i) {
        EXPECT_EQ(a.tool_calls[i].id, b.tool_calls[i].id);
        EXPECT_EQ(a.tool_calls[i].name, b.tool_calls[i].name);
        EXPECT_EQ(a.tool_calls[i].arguments, b.tool_calls[i].arguments);
    }
}

TEST(ModelClient, EventsThatArriveTogetherGoOnAsOneDeltaPerRunOfAKind) {
    const std::vector<std::string> events = {
        delta("reasoning_content", "Let "),
        delta("reasoning_content", "me think. "),
        delta("content", "He"),
        R"({"choices":[{"delta":{"content":"l","tool_calls":[{"index":0,"id":"c1","function":{"name":"read","arguments":"{\"p\""}}]}}]})",
        delta("content", "lo"),
        delta("reasoning", "Again."),
        R"({"choices":[{"delta":{"content":" w","tool_calls":[{"index":0,"function":{"arguments":":1}"}}]}}]})",
        "{not json}",
        delta("content", "orld"),
        R"({"choices":[{"finish_reason":"tool_calls","delta":{}}],"usage":{"prompt_tokens":1,"completion_tokens":2,"total_tokens":3}})",
    };
    FakeLlm server;
    // Every event and the end in one write, then the same events one write each.
    std::string all;
    for (const auto& e : events) all += "data: " + e + "\n\n";
    server.push(FakeLlm::Reply{200, {FakeLlm::write(all + "data: [DONE]\n\n")}});
    server.push(FakeLlm::events(events));
    Outcome together = call(server);
    server.pace_us = 20000;
    Outcome apart = call(server);
    ASSERT_TRUE(together.result) << together.result.error().chain_text();
    ASSERT_TRUE(apart.result) << apart.result.error().chain_text();

    // Each run of one kind becomes one delta: "He", "l" and "lo" join to "Hello", and " w" and
    // "orld" to " world". The tool call pieces and the broken chunk in between do not split a run,
    // but a change between text and reasoning does.
    EXPECT_EQ(together.deltas, (std::vector<std::string>{"R:Let me think. ", "T:Hello", "R:Again.", "T: world"}));
    for (char kind : {'T', 'R'}) EXPECT_EQ(kinds_text(together.deltas, kind), kinds_text(apart.deltas, kind));
    EXPECT_EQ(together.result->content, "Hello world");
    // Both pieces carry index 0, so `{"p"` and `:1}` are joined; the second needs no id or name.
    EXPECT_EQ(together.result->tool_calls.at(0).arguments, R"({"p":1})");
    expect_same_completion(*together.result, *apart.result);

    // Text pending at the end of a read goes on before the next read, and a failing
    // stream still reports what came before it.
    std::string big;
    // Each event carries 99 letters and a newline, 100 characters, so 2000 events make 200000. The
    // newline is escaped inside the JSON and does not end the data line.
    for (int i = 0; i < 2000; ++i) big += "data: " + delta("content", std::string(99, 'a' + i % 26) + "\n") + "\n\n";
    server.push(FakeLlm::Reply{200, {FakeLlm::write(big), FakeLlm::write("data: " + delta("reasoning", "x") + "\n\n"),
                                     FakeLlm::pause(1500), FakeLlm::reset()}});
    Outcome cut = call(server);
    ASSERT_FALSE(cut.result);
    EXPECT_EQ(cut.result.error().message(), "reading response stream");
    ASSERT_GE(cut.deltas.size(), 2u);
    EXPECT_EQ(cut.deltas.back(), "R:x");
    // The server pauses 1500 ms between the last event and the reset. A gap of over a second shows
    // that the delta was passed on when it arrived, not when the stream failed.
    EXPECT_GT(cut.ended - cut.times.back(), std::chrono::milliseconds(1000));
    const std::string text = kinds_text(cut.deltas, 'T');
    EXPECT_EQ(text.size(), 2000u * 100);
    EXPECT_EQ(text.substr(0, 101), std::string(99, 'a') + "\n" + "b");
}

TEST(ModelClient, EndsWithoutDoneAndDropsAnUnfinishedLine) {
    FakeLlm server;
    // Only the first line ends in a newline. The second is complete JSON but is still dropped, and
    // closing without [DONE] is not an error.
    server.push(FakeLlm::Reply{200, {FakeLlm::write("data: " + delta("content", "a") + "\ndata: " + delta("content", "b"))}});
    Outcome o = call(server);
    ASSERT_TRUE(o.result);
    EXPECT_EQ(o.result->content, "a");
    // Carriage returns alone separate nothing.
    server.push(FakeLlm::Reply{200, {FakeLlm::write("data: " + delta("content", "a") + "\rdata: " + delta("content", "b") + "\r")}});
    // With no newline at all, the whole body is one unfinished line, so the call succeeds with
    // empty content.
    EXPECT_EQ(call(server).result->content, "");
}

TEST(ModelClient, RetriesOnceWithoutStreamOptions) {
    FakeLlm server;
    server.push(FakeLlm::body(400, R"({"error":{"message":"stream_options unsupported"}})"));
    server.push(FakeLlm::body(401, R"({"error":{"message":"  bad key "}})"));
    Outcome o = call(server);
    ASSERT_FALSE(o.result);
    // The 400 leads to a second request without `stream_options`; the error then comes from that
    // one's 401, with the blanks around the message trimmed.
    EXPECT_EQ(o.result.error().chain_text(), "LLM endpoint returned 401 Unauthorized: bad key");
    auto seen = server.seen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].body, R"({"model":"m1","messages":[{"role":"user","content":"hi"}],"tools":[],"stream":true})");

    // A 422 triggers the same retry, even with an empty body that gives no reason.
    server.push(FakeLlm::body(422, ""));
    server.push(FakeLlm::events({delta("content", "ok")}));
    EXPECT_EQ(call(server).result->content, "ok");
}

TEST(ModelClient, FailureStatusesAndBodies) {
    FakeLlm server;
    // The text after the status comes from the JSON message if there is one, else from the raw
    // body, else from the status phrase, which is why the 429 case shows it twice.
    const std::pair<FakeLlm::Reply, std::string> cases[] = {
        {FakeLlm::body(429, ""), "LLM endpoint returned 429 Too Many Requests: Too Many Requests"},
        {FakeLlm::body(503, "<html><body>down</body></html>", "text/html"),
         "LLM endpoint returned 503 Service Unavailable: <html><body>down</body></html>"},
        {FakeLlm::body(402, R"({"message":"pay"})"), "LLM endpoint returned 402 Payment Required: pay"},
    };
    for (const auto& [reply, text] : cases) {
        // One reply per case: a client that tried again would get the fixture's 500 and fail the
        // comparison.
        server.push(reply);
        Outcome o = call(server);
        ASSERT_FALSE(o.result);
        EXPECT_EQ(o.result.error().chain_text(), text);
        EXPECT_NE(o.result.error().endpoint_error(), nullptr);
    }
}

TEST(ModelClient, RefusesWithoutKeyOrOnDevice) {
    FakeLlm server;
    Outcome o = call(server, std::nullopt, ProviderKind::VeltCloud);
    EXPECT_EQ(o.result.error().message(),
              "No API key configured. Set VELT_API_KEY in the environment or run the agent's `--setup`");
    o = call(server, std::nullopt, ProviderKind::OpenAi);
    EXPECT_EQ(o.result.error().message(),
              "No API key configured. Set OPENAI_API_KEY in the environment or run the agent's `--setup`");
    // Refused although a key is given, so the provider kind alone decides here.
    o = call(server, "k", ProviderKind::Local);
    EXPECT_EQ(o.result.error().message(),
              "this agent was built without on-device inference; rebuild it with ax-acp's `local` feature, or choose "
              "another provider");
    // All three refusals come before any request reaches the server.
    EXPECT_TRUE(server.seen().empty());
}

TEST(ModelClient, TransportFailuresAndHostileStreams) {
    FakeLlm server;
    // Text that arrived before the reset still reaches the callback, though the call as a whole
    // fails.
    server.push(FakeLlm::Reply{200, {FakeLlm::write("data: " + delta("content", "partial") + "\n"), FakeLlm::reset()}});
    Outcome o = call(server);
    ASSERT_FALSE(o.result);
    EXPECT_EQ(o.result.error().message(), "reading response stream");
    EXPECT_EQ(o.deltas, std::vector<std::string>{"T:partial"});

    // An absurd index makes the chunk unparseable; the stream goes on.
    server.push(FakeLlm::events({R"({"choices":[{"delta":{"tool_calls":[{"index":4000000000,"id":"x"}]}}]})",
                                 delta("content", "fine")}));
    o = call(server);
    ASSERT_TRUE(o.result);
    // The whole chunk is dropped, so not even an incomplete tool call is left behind.
    EXPECT_TRUE(o.result->tool_calls.empty());
    EXPECT_EQ(o.result->content, "fine");

    // An endless line is refused instead of growing without bound.
    FakeLlm::Reply endless;
    endless.steps.push_back(FakeLlm::write("data: \""));
    // Nine writes of 1 MiB without a newline make a line of over 9 million bytes, which must pass
    // the client's limit; raising that limit means sending more here.
    for (int i = 0; i < 9; ++i) endless.steps.push_back(FakeLlm::write(std::string(1 << 20, 'x')));
    server.push(endless);
    o = call(server);
    ASSERT_FALSE(o.result);
    EXPECT_EQ(o.result.error().chain_text(), "reading response stream: line too long");

    // Relies on nothing listening on port 1, so connecting fails and the error names the sending
    // step, not the reading one.
    LlmClient refused = new_llm_client(ProviderConfig{"http://127.0.0.1:1/v1", "m", "k", ProviderKind::OpenAi});
    Result<Completion> r = fail("not run");
    auto make = [&]() -> asio::awaitable<void> {
        std::vector<json> messages;
        r = co_await stream_chat_completion(refused, "m", std::move(messages), json::array(), [](const StreamDelta&) {});
    };
    axtest::run_sync(make);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "sending chat completion request");
    EXPECT_NE(r.error().cause(), nullptr);
}

TEST(ModelClient, StallBoundAndCancelCloseTheConnection) {
    FakeLlm server;
    // Comment lines count as progress; then nothing comes at all, and the stream ends
    // as soon as the bound has passed since the last byte.
    for (int bound : {2, 3}) {
        axtest::EnvGuard env;
        env.set("VOREL_LLM_STALL_TIMEOUT_S", std::to_string(bound));
        // With a bound of 2, the second comment at 1500 ms moves the deadline from 2000 to 3500
        // ms; with 3 it becomes 4500 ms. If comments did not count as progress, the call would end
        // too early for the check below. The 30 s pause outlasts both bounds and is cut short when
        // the fixture is destroyed.
        server.push(FakeLlm::Reply{200, {FakeLlm::write(": waiting\n"), FakeLlm::pause(1500), FakeLlm::write(": still\n"),
                                         FakeLlm::pause(30000)}});
        const auto start = std::chrono::steady_clock::now();
        Outcome o = call(server);
        const auto took = std::chrono::steady_clock::now() - start;
        ASSERT_FALSE(o.result);
        EXPECT_EQ(o.result.error().chain_text(),
                  fmt::format("reading response stream: operation timed out: no progress for {} seconds", bound));
        const auto due = std::chrono::milliseconds(1500) + std::chrono::seconds(bound);
        EXPECT_GE(took, due);
        // Late only by what a loaded machine adds.
        EXPECT_LT(took, due + std::chrono::milliseconds(1500)) << bound;
    }

    server.push(FakeLlm::Reply{200, {FakeLlm::write("data: " + delta("content", "a") + "\n"), FakeLlm::hold()}});
    LlmClient client = new_llm_client(ProviderConfig{server.base_url(), "m", "k", ProviderKind::OpenAi});
    CancelToken token;
    int index = -1;
    auto make = [&]() -> asio::awaitable<void> {
        using namespace asio::experimental::awaitable_operators;
        // Cancels from inside the callback, so the token fires while the stream is still open and
        // the server is holding it.
        DeltaCallback cb = [&](const StreamDelta&) { token.cancel(); };
        std::vector<json> messages;
        auto wait = token.wait();
        auto stream = stream_chat_completion(client, "m", std::move(messages), json::array(), std::move(cb));
        // `||` returns when the first of the two finishes and cancels the other. The result's
        // index tells which one it was: 0 for the token's wait, 1 for the stream.
        auto raced = co_await (std::move(wait) || std::move(stream));
        index = static_cast<int>(raced.index());
    };
    const auto start = std::chrono::steady_clock::now();
    axtest::run_sync(make);
    EXPECT_EQ(index, 0);
    // Well under the ten seconds a hold can last, so the end must have come from the cancel and
    // not from the server closing.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    // Abandoning the stream must also close its socket; the server sees this as the end of its
    // held connection.
    EXPECT_TRUE(server.wait_client_closed(3000));
}

}  // namespace
