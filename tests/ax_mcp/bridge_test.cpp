/*
 * Checks how the tools of MCP servers become tools with names of their own, and how results and
 * progress notices become text. collect_mcp_tools adds one connected server at a time to a bridge,
 * building names from the server's and the tool's; the find functions then lead from such a name
 * back to the tool and its connection. The order of collecting matters, because the first tool to
 * take a name keeps it. No server runs here: connections are filled in by hand, and the text
 * functions get plain JSON.
 */
#include "ax_mcp/bridge.h"

#include <gtest/gtest.h>

#include "log/log.h"
#include "support/thread_cpu.h"

using namespace ax_mcp;

namespace {

// Sets only the name and the tools, which keep the order given; the other fields stay at their
// defaults.
std::shared_ptr<ConnectedServer> server(std::string name, std::vector<std::string> tool_json) {
    auto s = std::make_shared<ConnectedServer>();
    s->name = std::move(name);
    for (auto& t : tool_json) s->tools.push_back(Json::parse(t));
    return s;
}

}  // namespace

TEST(McpNames, SanitiseJoinAndCut) {
    // Characters outside the accepted set become underscores, runs shrink to one and those at the
    // edges go, so "__" is left to separate the parts. Hyphens stay. A name without usable
    // characters leaves an empty part, as in mcp____t. The whole is cut to 64 characters:
    // "mcp__s__" takes 8 and leaves 56 for the tool, a server of 56 leaves room for one letter (5
    // + 56 + 2 + 1), and one of 57 leaves none.
    const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
        {"github", "create_issue", "mcp__github__create_issue"},
        {"My Files", "read.file", "mcp__My_Files__read_file"},
        {"__x__", "a__b", "mcp__x__a_b"},
        {"docs", "b\xC3\xBAsqueda", "mcp__docs__b_squeda"},
        {"my-server", "-run-", "mcp__my-server__-run-"},
        {"\xE6\x97\xA5\xE6\x9C\xAC", "t", "mcp____t"},
        {"s", std::string(70, 'a'), "mcp__s__" + std::string(56, 'a')},
        {std::string(56, 's'), "tool", "mcp__" + std::string(56, 's') + "__t"},
        {std::string(57, 's'), "tool", "mcp__" + std::string(57, 's') + "__"},
    };
    for (const auto& [srv, tool, name] : cases) EXPECT_EQ(mcp_tool_name(srv, tool), name) << srv << " " << tool;
    // Dot, space and dot are three replaced characters in a row and give a single underscore.
    EXPECT_EQ(sanitize_mcp_name_part("a. .b"), "a_b");
    EXPECT_EQ(sanitize_mcp_name_part("___"), "");
}

TEST(McpNames, ParseBack) {
    using P = std::optional<std::pair<std::string, std::string>>;
    // The split is at the first "__" after the prefix, so the tool part may contain another. Both
    // parts must be non-empty, which is why a name whose tool part was cut away entirely cannot be
    // parsed back.
    const std::vector<std::pair<std::string, P>> cases = {
        {"mcp__github__create_issue", P{{"github", "create_issue"}}},
        {"mcp__a__b__c", P{{"a", "b__c"}}},
        {"mcp____t", std::nullopt},
        {"mcp__x__", std::nullopt},
        {"mcp__github", std::nullopt},
        {"read_file", std::nullopt},
        {"mcp__" + std::string(56, 's') + "__t", P{{std::string(56, 's'), "t"}}},
        {"mcp__" + std::string(57, 's') + "__", std::nullopt},
    };
    for (const auto& [name, want] : cases) {
        auto got = parse_mcp_tool_name(name);
        P g = got ? P{{std::string(got->first), std::string(got->second)}} : std::nullopt;
        EXPECT_EQ(g, want) << name;
    }
}

TEST(McpBridge, CollectsToolsKeepingTheFirstOfEqualNames) {
    std::vector<std::string> warnings;
    // The observer holds a reference to the local warnings, so it is removed again before the
    // checks; left in place, it would outlive the vector.
    vlog::set_observer([&](vlog::Level l, std::string_view target, std::string_view m) {
        if (l == vlog::Level::Warn && target == "ax_mcp") warnings.emplace_back(m);
    });
    auto bridge = new_mcp_bridge({});
    // "a.b" and "a b" clash within this server. "my server" and "my.server" both turn into
    // my_server, so the second server's a.b clashes as well, which makes two warnings for one
    // name.
    auto a = server("my server", {R"({"name":"a.b","description":"first","inputSchema":{"properties":{}}})",
                                  R"({"name":"a b","inputSchema":{"type":"array"}})",
                                  R"({"name":"ro","inputSchema":{},"annotations":{"readOnlyHint":true}})"});
    auto b = server("my.server", {R"({"name":"a.b","inputSchema":{}})", R"({"name":"x","annotations":{"readOnlyHint":false}})"});
    auto empty = server("\xE6\x97\xA5", {});
    collect_mcp_tools(bridge, a);
    collect_mcp_tools(bridge, b);
    collect_mcp_tools(bridge, empty);
    vlog::set_observer({});

    EXPECT_EQ(warnings, (std::vector<std::string>{"duplicate MCP tool name mcp__my_server__a_b; keeping the first",
                                                  "duplicate MCP tool name mcp__my_server__a_b; keeping the first"}));
    // A server without tools is still kept in the bridge.
    ASSERT_EQ(bridge.servers.size(), 3u);
    std::vector<std::string> names;
    for (const auto* t : mcp_tool_names(bridge)) names.push_back(t->name);
    EXPECT_EQ(names, (std::vector<std::string>{"mcp__my_server__a_b", "mcp__my_server__ro", "mcp__my_server__x"}));
    const BridgedTool* first = find_mcp_tool(bridge, "mcp__my_server__a_b");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->server, "my server");
    EXPECT_EQ(first->tool, "a.b");
    // The prefix carries the server's original name, not the sanitised one. A tool without a
    // description gets the prefix alone, trailing space included.
    EXPECT_EQ(first->description, "[my server MCP server] first");
    // The schema came without a type, and "object" is filled in.
    EXPECT_EQ(first->parameters.dump(), R"({"properties":{},"type":"object"})");
    EXPECT_FALSE(first->read_only);
    EXPECT_TRUE(find_mcp_tool(bridge, "mcp__my_server__ro")->read_only);
    EXPECT_EQ(find_mcp_tool(bridge, "mcp__my_server__x")->description, "[my.server MCP server] ");
    // The name part my_server stands for two connections here, so only the full tool name tells
    // which one a call belongs to.
    EXPECT_EQ(find_mcp_tool(bridge, "mcp__my_server__x")->connection, b);
    EXPECT_EQ(find_mcp_server(bridge, "mcp__my_server__x"), b);
    // The lookup takes a tool's full name; the server part alone finds nothing.
    EXPECT_EQ(find_mcp_server(bridge, "my_server"), nullptr);
    EXPECT_TRUE(mcp_tool_names(new_mcp_bridge({})).empty());
}

TEST(McpBridge, ResultTexts) {
    // Each block gives one piece of text, and the pieces are joined by newlines: a single empty
    // text reads "(no output)", but two give "\n", which is not empty. Structured content is
    // rendered only when there are no blocks, so "x" wins over {"n":1}. One malformed or unknown
    // block refuses the whole result, even with a good text beside it.
    const std::vector<std::tuple<std::string, std::string, bool>> cases = {
        {R"({"content":[{"type":"text","text":""}]})", "(no output)", false},
        {R"({"content":[{"type":"text","text":""},{"type":"text","text":""}]})", "\n", false},
        {R"({"content":[],"structuredContent":{"b":1,"a":[true]}})", R"({"b":1,"a":[true]})", false},
        {R"({"content":[{"type":"image","data":"AA==","mimeType":"image/png"},{"type":"text","text":"done"}]})",
         "[image: image/png]\ndone", false},
        {R"({"content":[{"type":"audio","data":"","mimeType":"audio/wav"},{"type":"resource","resource":{"uri":"x","text":"t"}},{"type":"resource_link","uri":"file:///a","name":"a"}],"isError":true})",
         "[audio: audio/wav]\n[embedded resource]\n[resource: file:///a]", true},
        {R"({"content":[{"type":"text","text":"x"}],"structuredContent":{"n":1}})", "x", false},
        // No content is an empty list.
        {R"({})", "(no output)", false},
        {R"({"structuredContent":{"n":1},"isError":true})", R"({"n":1})", true},
        // Not a tool call's result: the server's fault, a failed output.
        {R"({"content":[{"type":"text","text":5}]})", "The MCP server sent an unexpected response.", true},
        {R"({"content":[{"type":"text"}]})", "The MCP server sent an unexpected response.", true},
        {R"({"content":[{"type":"image","data":"","mimeType":null}]})", "The MCP server sent an unexpected response.", true},
        {R"({"content":[{"type":"audio","data":""}]})", "The MCP server sent an unexpected response.", true},
        {R"({"content":[{"type":"resource_link","uri":["a"]}]})", "The MCP server sent an unexpected response.", true},
        {R"({"content":[{"type":1,"text":"x"}]})", "The MCP server sent an unexpected response.", true},
        {R"({"content":[{"text":"x"}]})", "The MCP server sent an unexpected response.", true},
        {R"({"content":["x"]})", "The MCP server sent an unexpected response.", true},
        {R"({"content":{"type":"text","text":"x"}})", "The MCP server sent an unexpected response.", true},
        {R"({"content":[{"type":"later-kind","x":1},{"type":"text","text":"y"}]})", "The MCP server sent an unexpected response.", true},
        {R"({"content":[],"structuredContent":null})", "The MCP server sent an unexpected response.", true},
        {R"({"content":[],"structuredContent":[1]})", "The MCP server sent an unexpected response.", true},
        {R"({"content":null})", "The MCP server sent an unexpected response.", true},
        {R"([1])", "The MCP server sent an unexpected response.", true},
    };
    for (const auto& [result, text, is_error] : cases) {
        auto out = mcp_result_to_text(Json::parse(result));
        EXPECT_EQ(out.text, text) << result;
        EXPECT_EQ(out.is_error, is_error) << result;
    }
    // Structured content is also kept as JSON next to the text made from it.
    EXPECT_EQ(mcp_result_to_text(Json::parse(R"({"content":[],"structuredContent":{"n":1}})")).structured_content->dump(),
              R"({"n":1})");
}

// A large result is judged and rendered in time linear in its size: many items, and
// one image whose data is 32 MiB of base64 with white space in it.
TEST(McpBridge, LargeResultsAreJudgedInLinearTime) {
    Json result = {{"content", Json::array()}};
    for (int i = 0; i < 200000; ++i) result["content"].push_back({{"type", "text"}, {"text", "x"}});
    std::string data;
    // 32 MiB over 77 gives 435771 lines of 76 letters and a newline. 76 is a multiple of four, so
    // the "AA==" added later is a complete last group.
    for (std::size_t line = 0; line < (std::size_t{32} << 20) / 77; ++line) data += std::string(76, 'A') + "\n";
    result["content"].push_back({{"type", "image"}, {"data", data + "AA=="}, {"mimeType", "image/png"}});
    // CPU time of this thread is measured, so waiting for other work on the machine does not
    // count.
    const auto start = testsupport::thread_cpu_time();
    auto out = mcp_result_to_text(result);
    // The bad character stands at the very end, so the valid data before it offers no early reason
    // to refuse.
    auto refused = mcp_result_to_text({{"content", Json::array({{{"type", "image"}, {"data", data + "!"}, {"mimeType", "m"}}})}});
    const auto took = testsupport::thread_cpu_time() - start;
    EXPECT_FALSE(out.is_error);
    // Each of the 200000 texts adds "x" and a newline; the image line comes last and has no
    // newline after it.
    EXPECT_EQ(out.text.size(), 200000u * 2 + std::string("[image: image/png]").size());
    EXPECT_EQ(refused.text, "The MCP server sent an unexpected response.");
    EXPECT_LT(took, std::chrono::seconds(10));
}

TEST(McpBridge, ProgressTexts) {
    // A missing message becomes the "Working" text, but an empty one is kept, which leaves "
    // (25%)". The percentage is not capped, so 30 of 20 gives 150, and 1 of 8 is 12.5 and shows as
    // 12. It is dropped when total is zero or negative, or when the quotient overflows to
    // infinity, as 1e300 over 1e-300 does. A small negative share rounds to 0 without a minus
    // sign. 18446744073709551615 becomes 2^64 as a double, hence the digits ending in 1600.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"progress":5,"total":20,"message":"Indexing"})", "Indexing (25%)"},
        {R"({"progress":1,"total":3})", "Working\u2026 (33%)"},
        {R"({"progress":1,"total":8})", "Working\u2026 (12%)"},
        {R"({"progress":30,"total":20})", "Working\u2026 (150%)"},
        {R"({"progress":2,"total":0})", "Working\u2026"},
        {R"({"progress":3,"message":"Cloning"})", "Cloning"},
        {R"({"progress":1,"total":4,"message":""})", " (25%)"},
        {R"({"progress":1,"total":-4})", "Working\u2026"},
        // Halfway goes to the even neighbour; beyond any integer type, every digit.
        {R"({"progress":1,"total":200})", "Working\u2026 (0%)"},
        {R"({"progress":3,"total":200})", "Working\u2026 (2%)"},
        {R"({"progress":-1,"total":300})", "Working\u2026 (0%)"},
        {R"({"progress":1e17,"total":1})", "Working\u2026 (10000000000000000000%)"},
        {R"({"progress":-1e17,"total":1})", "Working\u2026 (-10000000000000000000%)"},
        {R"({"progress":18446744073709551615,"total":1})", "Working\u2026 (1844674407370955161600%)"},
        {R"({"progress":1e300,"total":1e-300})", "Working\u2026"},
    };
    for (const auto& [params, text] : cases) EXPECT_EQ(mcp_progress_text(Json::parse(params)), text) << params;
}
