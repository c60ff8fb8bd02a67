/*
 * Checks the workspace tools as a session uses them: the definitions offered, the names answered,
 * the title, kind and location shown for a call, and the decoding of its arguments into typed
 * records. The two ways of reading arguments differ: describe takes malformed ones and still
 * returns a title, while decode_tool_args returns an error whose exact wording is compared here.
 * NoCommandTools wraps a shared WorkspaceTools and withholds run_command from it. The golden file
 * is found through VOREL_SOURCE_DIR, which must be set, and the path cases need real directories,
 * made in a temporary one.
 */
#include <gtest/gtest.h>

#include "ax_acp/tools/no_command_tools.h"
#include "ax_acp/tools/tool_args.h"
#include "ax_acp/tools/workspace_tools.h"
#include "support.h"
#include "util/json_decode.h"

namespace {

using namespace ax_acp;
using json = nlohmann::ordered_json;
namespace fs = std::filesystem;

TEST(WorkspaceTools, DefinitionsMatchTheGoldenFileInOrder) {
    const char* src = std::getenv("VOREL_SOURCE_DIR");
    // getenv gives null for an unset variable, and building a path from null is undefined, so the
    // test has to stop here.
    ASSERT_NE(src, nullptr);
    const json golden = json::parse(axtest::read_file(fs::path(src) / "tests/ax_acp/golden/workspace_tools.json"));
    WorkspaceTools tools;
    const json first = json(tools.definitions());
    EXPECT_EQ(first.dump(), golden.dump());
    // Asking a second time must give the same bytes, order included.
    EXPECT_EQ(json(tools.definitions()).dump(), first.dump());
    // Empty parts are written out, not dropped: the description stays as "" and the parameters as
    // null.
    EXPECT_EQ(build_tool_definition("x", "", json()).dump(),
              R"({"type":"function","function":{"name":"x","description":"","parameters":null}})");
}

TEST(WorkspaceTools, HandlesExactlyTheFiveNames) {
    WorkspaceTools tools;
    for (const char* name : {"read_file", "write_file", "edit_file", "list_directory", "run_command"})
        EXPECT_TRUE(tools.handles(name)) << name;
    // Matching is exact: a change of case, a trailing space or a plural is a different name.
    for (const char* name : {"READ_FILE", "read_file ", "", "mcp__a__b", "list_directories"})
        EXPECT_FALSE(tools.handles(name)) << name;
}

TEST(WorkspaceTools, TheSetWithoutCommandsLeavesRunCommandOut) {
    NoCommandTools tools(std::make_shared<WorkspaceTools>());
    std::vector<std::string> names;
    for (const auto& d : tools.definitions()) names.push_back(d["function"]["name"]);
    EXPECT_EQ(names, (std::vector<std::string>{"read_file", "write_file", "edit_file", "list_directory"}));
    EXPECT_FALSE(tools.handles("run_command"));
    EXPECT_TRUE(tools.handles("edit_file"));
    const fs::path cwd = "/w";
    const std::vector<fs::path> none;
    // The wrapper still describes a command it will not run, so such a call has a proper title
    // even though handles denies the name.
    EXPECT_EQ(tools.describe("run_command", json{{"command", "ls"}}, SessionRoots{cwd, none}).title, "`ls`");
    TurnContext ctx;
    const json args = json::parse(R"({"command":"ls"})");
    // A coroutine lambda's captures live in the lambda object, not in the coroutine frame, so make
    // is a named local that outlives the run.
    auto make = [&]() -> asio::awaitable<Result<ToolOutput>> {
        co_return co_await tools.call(ctx, "c", "run_command", args);
    };
    auto r = axtest::run_sync(make);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "This host cannot run commands.");
}

TEST(WorkspaceTools, DescribeTitlesKindsAndLocations) {
    axtest::TempDir tmp;
    // Resolved first, since the temporary directory may be reached through a symbolic link and the
    // expected titles are built from this path.
    const fs::path cwd = fs::canonical(tmp.path()) / "w";
    const fs::path extra = fs::canonical(tmp.path()) / "x";
    fs::create_directories(cwd / "sub");
    fs::create_directories(extra / "deep");
    axtest::write_file(cwd / "a.txt", "a");
    const std::vector<fs::path> roots{extra};
    const SessionRoots session{cwd, roots};
    const std::string c = cwd.string(), x = extra.string();
    struct Case {
        const char* name;
        std::string args;
        std::string title, kind, location;
    };
    // A relative path is resolved against root if that lies in the session's directories, else
    // against cwd: x/deep is accepted because x is a session root, /elsewhere is passed over. The
    // file need not exist. Arguments of the wrong shape leave just the directory in the title and
    // no location. A command's title names its directory only when that differs from cwd, and a
    // trailing slash makes no difference. An unknown tool is titled by its own name.
    const std::vector<Case> cases = {
        {"read_file", R"({"path":"a.txt"})", "Read " + c + "/a.txt", "read", c + "/a.txt"},
        {"read_file", R"({"path":"sub/../a.txt"})", "Read " + c + "/a.txt", "read", c + "/a.txt"},
        {"edit_file", R"({"path":"new.txt"})", "Edit " + c + "/new.txt", "edit", c + "/new.txt"},
        {"write_file", R"({"path":"no/such/file"})", "Write " + c + "/no/such/file", "edit", c + "/no/such/file"},
        {"write_file", R"({"path":"f","root":")" + x + R"(/deep"})", "Write " + x + "/deep/f", "edit", x + "/deep/f"},
        {"read_file", R"({"path":"a.txt","root":"/elsewhere"})", "Read " + c + "/a.txt", "read", c + "/a.txt"},
        {"list_directory", "{}", "List " + c, "search", ""},
        {"list_directory", R"({"path":7})", "List " + c, "search", ""},
        {"read_file", R"("a.txt")", "Read " + c, "read", ""},
        {"run_command", R"({"command":"ls -l"})", "`ls -l`", "execute", ""},
        {"run_command", R"({"command":"ls","root":")" + c + R"(/"})", "`ls`", "execute", ""},
        {"run_command", R"({"command":"ls","root":"/elsewhere"})", "`ls`", "execute", ""},
        {"run_command", R"({"command":"ls","root":")" + x + R"("})", "`ls` in " + x, "execute", ""},
        {"run_command", R"({"command":"ls","root":")" + x + R"(/deep"})", "`ls` in " + x + "/deep", "execute", ""},
        {"run_command", R"({"command":5})", "``", "execute", ""},
        {"grep", R"({"path":"a.txt"})", "grep", "other", ""},
    };
    WorkspaceTools tools;
    for (const auto& k : cases) {
        const auto d = tools.describe(k.name, json::parse(k.args), session);
        EXPECT_EQ(d.title, k.title) << k.args;
        EXPECT_EQ(d.kind, k.kind) << k.args;
        if (k.location.empty()) {
            EXPECT_TRUE(d.locations.empty()) << k.args;
        } else {
            ASSERT_EQ(d.locations.size(), 1u) << k.args;
            EXPECT_EQ(d.locations[0].path.string(), k.location) << k.args;
            EXPECT_FALSE(d.locations[0].line) << k.args;
        }
    }
}

// Parsed as the turn loop parses a call's arguments.
json parsed(const std::string& text) { return util::jdec::Document::parse(text)->root().to_ordered_json(); }

// The decoded record as text, or the decoder's message.
template <class Args>
std::string decoded(const std::string& text);

template <>
std::string decoded<ReadArgs>(const std::string& text) {
    auto r = decode_tool_args<ReadArgs>(parsed(text));
    if (!r) return r.error().message();
    auto opt = [](const auto& o) { return o ? fmt::format("{}", *o) : std::string("-"); };
    return fmt::format("{}|{}|{}|{}", r->path, opt(r->line), opt(r->limit), opt(r->root));
}

TEST(ToolArgs, ReadArgsTable) {
    // 4294967295 is the largest u32, and one more is refused. 18446744073709551616 is one past the
    // largest 64-bit integer, so it has already become a floating point number when the decoder
    // sees it, as has -0. Faults are reported in the order of the input: with line before path,
    // the bad line is named though path is wrong too. An array fills the fields by position, so
    // ["a",null,20,null] sets limit to 20, and it must have all four elements even where null
    // would do.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"path":"a"})", "a|-|-|-"},
        {R"({"path":"","line":0,"limit":0})", "|0|0|-"},
        {R"({"path":"a","limit":4294967295})", "a|-|4294967295|-"},
        {R"({"path":"a","line":null,"root":null,"other":[1,{"x":2}]})", "a|-|-|-"},
        {R"({"path":"a","limit":4294967296})", "invalid value: integer `4294967296`, expected u32"},
        {R"({"path":"a","limit":18446744073709551615})", "invalid value: integer `18446744073709551615`, expected u32"},
        {R"({"path":"a","line":-1})", "invalid value: integer `-1`, expected u32"},
        {R"({"path":"a","line":-9223372036854775808})", "invalid value: integer `-9223372036854775808`, expected u32"},
        {R"({"path":"a","limit":5.0})", "invalid type: floating point `5.0`, expected u32"},
        {R"({"path":"a","limit":1e3})", "invalid type: floating point `1000.0`, expected u32"},
        {R"({"path":"a","line":-0})", "invalid type: floating point `-0.0`, expected u32"},
        {R"({"path":"a","line":18446744073709551616})", "invalid type: floating point `1.8446744073709552e19`, expected u32"},
        {R"({"path":"a","line":"10"})", R"(invalid type: string "10", expected u32)"},
        {R"({"path":"a","line":true})", "invalid type: boolean `true`, expected u32"},
        {R"({"line":"x","path":5})", R"(invalid type: string "x", expected u32)"},
        {R"({})", "missing field `path`"},
        {R"({"Path":"a"})", "missing field `path`"},
        {R"(null)", "invalid type: null, expected struct ReadArgs"},
        {R"(7)", "invalid type: integer `7`, expected struct ReadArgs"},
        {R"("{\"path\":\"a\"}")", R"(invalid type: string "{\"path\":\"a\"}", expected struct ReadArgs)"},
        {R"(["a",null,20,null])", "a|-|20|-"},
        {R"(["a"])", "invalid length 1, expected struct ReadArgs with 4 elements"},
        {R"([])", "invalid length 0, expected struct ReadArgs with 4 elements"},
        {R"(["a",null,null,null,5])", "invalid length 5, expected fewer elements in array"},
        {R"([5,null,null,null])", "invalid type: integer `5`, expected a string"},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(decoded<ReadArgs>(in), want) << in;
}

TEST(ToolArgs, OtherRecordsTable) {
    // Takes its argument as auto because each record type has its own result type.
    auto msg = [](auto r) { return r ? std::string("ok") : r.error().message(); };
    auto j = [](const char* t) { return parsed(t); };
    // The first missing field in the record's order is named: with path given it is old_string,
    // with nothing given it is path.
    EXPECT_EQ(msg(decode_tool_args<EditArgs>(j(R"({"path":"a"})"))), "missing field `old_string`");
    EXPECT_EQ(msg(decode_tool_args<EditArgs>(j("{}"))), "missing field `path`");
    // Empty strings count as present; only a missing key is an error.
    EXPECT_EQ(msg(decode_tool_args<EditArgs>(j(R"({"path":"a","old_string":"","new_string":""})"))), "ok");
    EXPECT_EQ(msg(decode_tool_args<ListArgs>(j("{}"))), "ok");
    EXPECT_EQ(msg(decode_tool_args<ListArgs>(j("true"))), "invalid type: boolean `true`, expected struct ListArgs");
    // Both fields may be left out of an object, yet the positional form still needs two elements.
    EXPECT_EQ(msg(decode_tool_args<ListArgs>(j("[null]"))), "invalid length 1, expected struct ListArgs with 2 elements");
    EXPECT_EQ(msg(decode_tool_args<WriteArgs>(j(R"({"path":null,"content":""})"))),
              "invalid type: null, expected a string");
    // The message shows the value of a number or boolean, but only the kind of an array or object:
    // 5 gives "integer `5`", [] gives "sequence".
    for (const char* bad : {"5", "[]", "{}", "true"}) {
        EXPECT_EQ(msg(decode_tool_args<WriteArgs>(json{{"path", j(bad)}, {"content", ""}})),
                  "invalid type: " + std::string(json::parse(bad).is_number() ? "integer `5`"
                                                 : json::parse(bad).is_array() ? "sequence"
                                                 : json::parse(bad).is_object() ? "map"
                                                                                 : "boolean `true`") +
                      ", expected a string");
    }
    EXPECT_EQ(msg(decode_tool_args<WriteArgs>(j(R"(["a","b"])"))),
              "invalid length 2, expected struct WriteArgs with 3 elements");
    // Unknown keys are skipped whatever their type, so the list in timeout and the number in env
    // do no harm, and an empty command decodes.
    auto cmd = decode_tool_args<CommandArgs>(j(R"({"command":"","cwd":"/x","timeout":[1],"env":{"A":1}})"));
    ASSERT_TRUE(cmd);
    EXPECT_EQ(cmd->command, "");
    auto positional = decode_tool_args<CommandArgs>(j(R"(["ls",null])"));
    ASSERT_TRUE(positional);
    EXPECT_EQ(positional->command, "ls");
    EXPECT_FALSE(positional->root);
    // Extra elements are refused in an array, unlike extra keys in an object: with two fields, the
    // third element is already too many.
    EXPECT_EQ(msg(decode_tool_args<CommandArgs>(j(R"(["ls",null,1])"))),
              "invalid length 3, expected fewer elements in array");
}

}  // namespace
