/*
 * Pins how the LLM client writes a request, reads streamed chunks, words endpoint failures and
 * folds chunks into one completion. A turn runs the same way: build_request_body makes the
 * outgoing JSON, parse_chunk turns one streamed text into a chunk or an error, and merge_chunk
 * adds that chunk to a Completion and reports visible text through a callback. The parser cases
 * are independent of each other, while the merge test carries one Completion through its chunks,
 * so there the order of the texts counts.
 */
#include <gtest/gtest.h>

#include "ax_acp/llm/completion.h"
#include "ax_acp/llm/wire.h"

namespace {

using namespace ax_acp;
using json = nlohmann::ordered_json;

TEST(Wire, RequestBodyKeysInOrder) {
    json msg = json::parse(R"({"role":"user","content":"hi","z":1,"a":2})");
    json body = build_request_body("m", {msg}, json::array());
    // The dumped text is compared, so key order counts: the message keeps z ahead of a as it came
    // in, and an empty tool list is still sent as [].
    EXPECT_EQ(body.dump(),
              R"({"model":"m","messages":[{"role":"user","content":"hi","z":1,"a":2}],"tools":[],"stream":true,"stream_options":{"include_usage":true}})");
}

TEST(Wire, ChunksParseStrictly) {
    auto ok = parse_chunk(R"({"id":"x","object":"o","choices":[{"index":0,"delta":{"role":"assistant","content":"Hi"}}]})");
    ASSERT_TRUE(ok) << ok.error();
    ASSERT_EQ(ok->choices.size(), 1u);
    EXPECT_EQ(ok->choices[0].delta.content, "Hi");
    EXPECT_FALSE(ok->choices[0].finish_reason);
    EXPECT_TRUE(ok->choices[0].delta.tool_calls.empty());

    // The final usage chunk has no choices, and the unknown key x inside usage is ignored.
    auto usage = parse_chunk(R"({"choices":[],"usage":{"prompt_tokens":1,"completion_tokens":2,"total_tokens":3,"x":{}}})");
    ASSERT_TRUE(usage);
    EXPECT_TRUE(usage->choices.empty());
    EXPECT_EQ(usage->usage->total_tokens, 3u);
    // An empty usage object still counts as present, with each count at zero; a missing or null
    // usage leaves the field unset.
    auto zeros = parse_chunk(R"({"usage":{}})");
    ASSERT_TRUE(zeros && zeros->usage);
    EXPECT_EQ(zeros->usage->prompt_tokens + zeros->usage->completion_tokens + zeros->usage->total_tokens, 0u);

    auto fin = parse_chunk(R"({"choices":[{"index":0,"finish_reason":"stop"}]})");
    ASSERT_TRUE(fin);
    EXPECT_EQ(fin->choices[0].finish_reason, "stop");
    EXPECT_FALSE(fin->choices[0].delta.content);

    // Without an index the call gets 0, null arguments read as absent, and extra_content keeps its
    // keys in the order sent.
    auto tc = parse_chunk(
        R"({"choices":[{"delta":{"tool_calls":[{"type":"function","function":{"name":"f","arguments":null},"extra_content":{"b":1,"a":2}}]}}]})");
    ASSERT_TRUE(tc);
    const auto& d = tc->choices[0].delta.tool_calls[0];
    EXPECT_EQ(d.index, 0u);
    EXPECT_EQ(d.function->name, "f");
    EXPECT_FALSE(d.function->arguments);
    EXPECT_EQ(d.extra_content->dump(), R"({"b":1,"a":2})");

    // Null means absent for these fields, and white space after the value is allowed.
    auto nulls = parse_chunk(
        R"({"choices":[{"delta":{"content":null,"reasoning":null,"reasoning_content":null,"tool_calls":[{"id":null,"function":null,"extra_content":null}]},"finish_reason":null}],"usage":null} )");
    ASSERT_TRUE(nulls) << nulls.error();
    EXPECT_FALSE(nulls->usage);
    EXPECT_FALSE(nulls->choices[0].delta.tool_calls[0].function);

    // Null is refused for choices, delta, tool_calls, index and the token counts, unlike the
    // optional fields above. A repeated key, text after the object and an empty input are errors
    // too.
    const char* refused[] = {
        R"({"choices":null})",
        R"({"choices":[{"delta":null}]})",
        R"({"choices":[{"delta":{"tool_calls":null}}]})",
        R"({"choices":[{"delta":{"content":["a"]}}]})",
        R"({"choices":[{"delta":{"content":"a","content":"b"}}]})",
        R"({"usage":{"prompt_tokens":-1}})",
        R"({"usage":{"prompt_tokens":1.5}})",
        R"({"usage":{"prompt_tokens":null}})",
        R"({"choices":[{"delta":{"tool_calls":[{"index":null}]}}]})",
        R"({"choices":[{"delta":{"tool_calls":[{"index":1024}]}}]})",
        R"({"choices":[]} x)",
        "",
    };
    for (const char* p : refused) EXPECT_FALSE(parse_chunk(p)) << p;
    // 1023 is the highest index accepted. The bound matters because merging fills the list up to
    // the index, so one delta decides how long the list grows.
    EXPECT_TRUE(parse_chunk(R"({"choices":[{"delta":{"tool_calls":[{"index":1023}]}}]})"));

    // The enclosing object counts as one level: 126 arrays inside it make 127 and pass, 127 make
    // 128 and fail.
    std::string deep = std::string(127, '[') + std::string(127, ']');
    EXPECT_TRUE(parse_chunk(R"({"x":)" + std::string(126, '[') + std::string(126, ']') + "}"));
    EXPECT_FALSE(parse_chunk(R"({"x":)" + deep + "}"));
}

TEST(Wire, ErrorBodies) {
    struct Case {
        std::uint16_t status;
        const char* body;
        const char* text;
    };
    // Text is trimmed before use. An empty error.message falls back to the whole body, not to the
    // top-level message; a blank body falls back to the status phrase, and 599, which has none, to
    // fixed words.
    const Case cases[] = {
        {401, R"({"error":{"message":"  bad key  "}})", "LLM endpoint returned 401 Unauthorized: bad key"},
        {400, R"({"error":{"message":""},"message":"top"})", R"(LLM endpoint returned 400 Bad Request: {"error":{"message":""},"message":"top"})"},
        {400, R"({"message":"top"})", "LLM endpoint returned 400 Bad Request: top"},
        {400, R"({"error":"plain"})", "LLM endpoint returned 400 Bad Request: plain"},
        {500, R"({"error":{"code":1}})", R"(LLM endpoint returned 500 Internal Server Error: {"error":{"code":1}})"},
        {502, "  <html>bad gateway</html>\n", "LLM endpoint returned 502 Bad Gateway: <html>bad gateway</html>"},
        {429, "  \n", "LLM endpoint returned 429 Too Many Requests: Too Many Requests"},
        {599, "", "LLM endpoint returned 599 <unknown status code>: no response body"},
        {503, "", "LLM endpoint returned 503 Service Unavailable: Service Unavailable"},
    };
    for (const auto& c : cases) {
        Error e = parse_llm_error_body("LLM endpoint", c.status, c.body);
        EXPECT_EQ(e.message(), c.text);
        ASSERT_NE(e.endpoint_error(), nullptr);
        EXPECT_EQ(e.endpoint_error()->status, c.status);
    }
    Error m = parse_llm_error_body("models endpoint", 404, "");
    EXPECT_EQ(m.message(), "models endpoint returned 404 Not Found: Not Found");
    // A lone 0xFF byte is not valid UTF-8 and comes out as U+FFFD, the three bytes EF BF BD.
    EXPECT_EQ(parse_llm_error_body("x", 400, "\xff").endpoint_error()->message, "\xEF\xBF\xBD");
}

TEST(Completion, MergesDeltasByTheRules) {
    Completion c;
    std::vector<std::string> seen;
    auto on = [&](StreamDelta d) {
        seen.push_back((d.kind == StreamDelta::Kind::Text ? "T:" : "R:") + std::string(d.text));
    };
    // An empty reasoning_content still wins over reasoning, so "hidden" is never reported. Names
    // and arguments are appended: "re" and "ad" make "read". A delta without an index goes to slot
    // 0, where "x" arrives twice.
    const char* chunks[] = {
        R"({"choices":[{"delta":{"reasoning_content":"","reasoning":"hidden","content":""}}]})",
        R"({"choices":[{"delta":{"reasoning":"think","content":"Hel"}}]})",
        R"({"choices":[{"delta":{"content":"lo","tool_calls":[{"index":2,"id":"c2","function":{"name":"re"}}]}}]})",
        R"({"choices":[{"delta":{"tool_calls":[{"index":2,"function":{"name":"ad","arguments":"{\"a\""}},{"id":"c0","function":{"name":"x","arguments":""}}]}}]})",
        R"({"choices":[{"delta":{"tool_calls":[{"index":2,"id":"","function":{"arguments":":1}"}}]},"finish_reason":"tool_calls"}]})",
        R"({"choices":[{"delta":{"tool_calls":[{"function":{"name":"x"}}]}}]})",
        R"({"choices":[],"usage":{"prompt_tokens":10,"completion_tokens":5,"total_tokens":12}})",
    };
    for (const char* text : chunks) {
        auto chunk = parse_chunk(text);
        ASSERT_TRUE(chunk) << chunk.error();
        merge_chunk(c, *chunk, on);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"R:think", "T:Hel", "T:lo"}));
    EXPECT_EQ(c.content, "Hello");
    ASSERT_EQ(c.tool_calls.size(), 3u);
    EXPECT_EQ(c.tool_calls[0].id, "c0");
    EXPECT_EQ(c.tool_calls[0].name, "xx");
    // Slot 1 received no delta; it exists only because index 2 needs the slots below it.
    EXPECT_EQ(c.tool_calls[1].id, "");
    // An id is replaced, not appended, even by an empty one, so "c2" is gone.
    EXPECT_EQ(c.tool_calls[2].id, "");
    EXPECT_EQ(c.tool_calls[2].name, "read");
    EXPECT_EQ(c.tool_calls[2].arguments, "{\"a\":1}");
    EXPECT_EQ(c.finish_reason, "tool_calls");
    // The total is taken as sent, 12, and not worked out from 10 + 5.
    EXPECT_EQ(c.usage->total_tokens, 12u);
}

}  // namespace
