/*
 * Checks how assembled tool calls are written out as JSON, how absolute paths are picked out of
 * call arguments and how prefixed tool names are split, on plain values with no agent running.
 */
#include <gtest/gtest.h>

#include "ax_acp/tools/mcp_bridge.h"
#include "ax_acp/tools/tool_calls.h"

namespace {

using namespace ax_acp;
using json = nlohmann::ordered_json;

TEST(ToolCalls, SerializedAsTheModelSentThem) {
    // The second call's arguments are not valid JSON, so they can only travel as one escaped
    // string; its extra content, already parsed, goes in as a value.
    std::vector<AssembledToolCall> calls = {
        {"c1", "read_file", "", std::nullopt},
        {"c2", "f", "{\"a\":\"q\\\"\\\\\"} not json", json::parse(R"({"z":1,"a":[2]})")},
        {"c3", "g", "[]", json("s")},
    };
    json out = json::array();
    serialize_tool_calls(calls, out);
    EXPECT_EQ(out.dump(),
              R"([{"id":"c1","type":"function","function":{"name":"read_file","arguments":""}},)"
              R"({"id":"c2","type":"function","function":{"name":"f","arguments":"{\"a\":\"q\\\"\\\\\"} not json"},"extra_content":{"z":1,"a":[2]}},)"
              R"({"id":"c3","type":"function","function":{"name":"g","arguments":"[]"},"extra_content":"s"}])");
    EXPECT_EQ(json::parse(out.dump())[1]["function"]["arguments"].get<std::string>(), calls[1].arguments);
}

TEST(ToolCalls, AbsolutePathArguments) {
    const std::string_view keys[] = {"input", "path", "file"};
    auto collect = [&](const json& args) {
        std::vector<std::string> out;
        // The position carries over between calls, so each one resumes behind the last hit. Paths
        // come out in the order of the keys, not of the object, and repeats stay: /a, /a, /c.
        std::size_t pos = 0;
        while (auto p = first_absolute_path_arg(args, keys, pos)) out.push_back(p->string());
        return out;
    };
    using L = std::vector<std::string>;
    EXPECT_EQ(collect(json::parse(R"({"file":"/c","path":"/a","input":"/a"})")), (L{"/a", "/a", "/c"}));
    EXPECT_EQ(collect(json::parse(R"({"path":"rel","input":5,"file":"\\x"})")), L{});
    EXPECT_EQ(collect(json::parse(R"(["/a"])")), L{});
}

TEST(ToolCalls, McpNames) {
    // Only the first separator after the server name splits, so a tool name may hold one itself.
    EXPECT_EQ(parse_mcp_tool_name("mcp__srv__do__it"), std::make_pair(std::string("srv"), std::string("do__it")));
    EXPECT_FALSE(parse_mcp_tool_name("mcp____x"));
    EXPECT_FALSE(parse_mcp_tool_name("mcp__srv__"));
    EXPECT_FALSE(parse_mcp_tool_name("read_file"));
}

}  // namespace
