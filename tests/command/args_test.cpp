/*
 * Checks how a command's arguments are read out of its JSON payload, by comparing values and
 * refusals as plain text. A table case parses its payload, builds a CommandArgs from the command
 * name and that payload, and runs one reader on it; show then renders the result or puts "ERR "
 * before the refusal. Refusals of a reader share one wrapping that names the key and the command,
 * followed by the reason from the decoder. Separate tests cover a call without JSON, very deep
 * nesting, broken UTF-8, key-ordered payloads, the redirect record and one fixed message.
 */
#include "command/args.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <vector>

namespace {

using nlohmann::json;
using command::CommandArgs;

// Renders any reader's outcome as one text so tables can compare values and refusals alike.
template <class T>
std::string show(const command::ArgResult<T>& r, std::function<std::string(const T&)> render) {
    // T cannot be deduced from a lambda passed as a std::function, so the callers write it out.
    // The refusal is already a complete string here and needs no further rendering.
    return r ? render(*r) : "ERR " + r.error();
}

// Passes text through unchanged, so a blank or NUL in an argument shows up in the comparison.
std::string str(const std::string& s) { return s; }
// A missing key and a null both arrive as an empty optional, so both show as "<absent>".
std::string opt_str(const std::optional<std::string>& s) { return s ? *s : "<absent>"; }

TEST(CommandArgs, KindsAnswerValuesOrTheWrappedRefusal) {
    struct Case {
        std::string command;
        std::string payload;
        // Holds the reader together with the key it asks for, so that kinds with different result
        // types fit in one table.
        std::function<std::string(const CommandArgs&)> read;
        std::string expected;
    };
    // The factories below return closures that run long after the factory call has ended, so the
    // key is captured by value; a reference to the parameter would dangle.
    auto text = [](std::string key) {
        return [key](const CommandArgs& a) { return show<std::string>(a.text(key), str); };
    };
    auto optional_text = [](std::string key) {
        return [key](const CommandArgs& a) { return show<std::optional<std::string>>(a.optional_text(key), opt_str); };
    };
    auto flag = [](std::string key) {
        return [key](const CommandArgs& a) {
            return show<bool>(a.flag(key), [](bool b) { return std::string(b ? "true" : "false"); });
        };
    };
    // The result is a signed 32-bit number, so 2147483647 is read and 2147483648 is refused as out
    // of range, not wrapped to a negative value.
    auto integer = [](std::string key) {
        return [key](const CommandArgs& a) {
            return show<std::int32_t>(a.integer(key), [](std::int32_t i) { return std::to_string(i); });
        };
    };
    // Missing and null both mean no limit was given, while -1 is refused instead of turning into a
    // huge unsigned number.
    auto count = [](std::string key) {
        return [key](const CommandArgs& a) {
            return show<std::optional<std::uint64_t>>(a.optional_count(key), [](const std::optional<std::uint64_t>& n) {
                return n ? std::to_string(*n) : std::string("<absent>");
            });
        };
    };
    // Rendering through wire_name checks the way back as well: the enum value must give the same
    // spelling the payload used.
    auto env = [](const CommandArgs& a) {
        return show<command::Environment>(a.get<command::Environment>("env"),
                                        [](command::Environment e) { return std::string(command::wire_name(e)); });
    };
    // Takes no key, because backend_from_command looks up `backend` itself, as its refusals show.
    auto backend = [](const CommandArgs& a) {
        return show<command::Backend>(command::backend_from_command(a),
                                    [](command::Backend b) { return std::string(command::wire_name(b)); });
    };
    // The same enum wrapped in optional: a missing or null backend becomes "<absent>", where the
    // plain reader refuses null.
    auto optional_backend = [](const CommandArgs& a) {
        return show<std::optional<command::Backend>>(a.get<std::optional<command::Backend>>("backend"),
                                                   [](const std::optional<command::Backend>& b) {
                                                       return b ? std::string(command::wire_name(*b)) : "<absent>";
                                                   });
    };
    // Goes through a function with a fixed key too, here `mode`.
    auto mode = [](const CommandArgs& a) {
        return show<command::ClaudeMode>(command::claude_mode_from_command(a),
                                       [](command::ClaudeMode m) { return std::string(command::wire_name(m)); });
    };
    auto provider = [](const CommandArgs& a) {
        return show<command::OauthProvider>(a.get<command::OauthProvider>("provider"),
                                          [](command::OauthProvider p) { return std::string(command::wire_name(p)); });
    };
    // Accepts any kind of JSON, null included, but the key itself must be there. The dump shows
    // object keys sorted, because this json type stores them that way, so {"b":..,"a":..} comes
    // back with a first.
    auto any = [](std::string key) {
        return [key](const CommandArgs& a) {
            return show<json>(a.any_json(key), [](const json& j) { return j.dump(); });
        };
    };

    // Three states are kept apart: a missing key, a null and a wrong kind. A required text refuses
    // both a missing key and a null, each with its own reason. An enum may be a string or a map
    // with that name as its single key, and its spelling is case-sensitive. The text with an
    // embedded NUL is built with its length, 9, because a plain literal would end at the NUL.
    const std::vector<Case> cases = {
        {"write_file", R"({"filePath":"a.txt","content":""})", text("content"), ""},
        {"write_file", R"({"filePath":"a.txt"})", text("content"),
         "ERR invalid args `content` for command `write_file`: command write_file missing required key content"},
        {"write_file", R"({"filePath":null})", text("filePath"),
         "ERR invalid args `filePath` for command `write_file`: invalid type: null, expected a string"},
        // Keys match exactly; a payload that is not an object has none.
        {"write_file", R"({"FilePath":"a"})", text("filePath"),
         "ERR invalid args `filePath` for command `write_file`: command write_file missing required key filePath"},
        {"write_file", R"(["a.txt"])", text("filePath"),
         "ERR invalid args `filePath` for command `write_file`: command write_file missing required key filePath"},
        // Text is passed on unchanged.
        {"write_file", R"({"filePath":"  ../a\u0000b "})", text("filePath"), std::string("  ../a\0b ", 9)},
        {"git_commit", R"({"path":"."})", optional_text("authorName"), "<absent>"},
        {"git_commit", R"({"authorName":null})", optional_text("authorName"), "<absent>"},
        {"git_commit", R"({"authorName":"Ann"})", optional_text("authorName"), "Ann"},
        {"git_commit", R"({"authorName":5})", optional_text("authorName"),
         "ERR invalid args `authorName` for command `git_commit`: invalid type: integer `5`, expected a string"},
        {"git_switch_branch", R"({"create":true})", flag("create"), "true"},
        {"git_switch_branch", R"({"create":"yes"})", flag("create"),
         R"(ERR invalid args `create` for command `git_switch_branch`: invalid type: string "yes", expected a boolean)"},
        {"git_switch_branch", R"({"create":1})", flag("create"),
         "ERR invalid args `create` for command `git_switch_branch`: invalid type: integer `1`, expected a boolean"},
        {"get_deployments", R"({"projectId":2147483647})", integer("projectId"), "2147483647"},
        {"get_deployments", R"({"projectId":-2147483648})", integer("projectId"), "-2147483648"},
        {"get_deployments", R"({"projectId":2147483648})", integer("projectId"),
         "ERR invalid args `projectId` for command `get_deployments`: invalid value: integer `2147483648`, expected i32"},
        {"get_deployments", R"({"projectId":"12"})", integer("projectId"),
         R"(ERR invalid args `projectId` for command `get_deployments`: invalid type: string "12", expected i32)"},
        {"get_deployments", R"({"projectId":12.0})", integer("projectId"),
         "ERR invalid args `projectId` for command `get_deployments`: invalid type: floating point `12.0`, expected i32"},
        {"git_log", R"({})", count("limit"), "<absent>"},
        {"git_log", R"({"limit":null})", count("limit"), "<absent>"},
        {"git_log", R"({"limit":50})", count("limit"), "50"},
        {"git_log", R"({"limit":-1})", count("limit"),
         "ERR invalid args `limit` for command `git_log`: invalid value: integer `-1`, expected usize"},
        {"git_log", R"({"limit":"5"})", count("limit"),
         R"(ERR invalid args `limit` for command `git_log`: invalid type: string "5", expected usize)"},
        {"me", R"({"env":"Dev"})", env, "Dev"},
        {"me", R"({"env":{"Production":null}})", env, "Production"},
        {"me", R"({"env":"dev"})", env, "ERR invalid args `env` for command `me`: unknown variant `dev`, expected `Dev` or `Production`"},
        {"me", R"({})", env, "ERR invalid args `env` for command `me`: command me missing required key env"},
        {"agent_select_backend", R"({"backend":"claude"})", backend, "claude"},
        {"agent_select_backend", R"({"backend":{"claude":null}})", backend, "claude"},
        {"agent_select_backend", R"({"backend":"Claude"})", backend,
         "ERR invalid args `backend` for command `agent_select_backend`: unknown variant `Claude`, expected one of "
         "`vorel-code`, `velt-code`, `claude`"},
        {"agent_select_backend", R"({"backend":{"claude":null,"velt-code":null}})", backend,
         "ERR invalid args `backend` for command `agent_select_backend`: invalid value: map, expected map with a single key"},
        {"agent_select_backend", R"({"backend":["claude"]})", backend,
         "ERR invalid args `backend` for command `agent_select_backend`: invalid type: sequence, expected string or map"},
        {"agent_select_backend", R"({"backend":null})", backend,
         "ERR invalid args `backend` for command `agent_select_backend`: invalid type: null, expected string or map"},
        {"agent_authenticate", R"({})", optional_backend, "<absent>"},
        {"agent_authenticate", R"({"backend":null})", optional_backend, "<absent>"},
        {"agent_authenticate", R"({"backend":"velt-code"})", optional_backend, "velt-code"},
        {"agent_claude_set_mode", R"({"mode":"api-key"})", mode, "api-key"},
        {"agent_claude_set_mode", R"({"mode":"SUBSCRIPTION"})", mode,
         "ERR invalid args `mode` for command `agent_claude_set_mode`: unknown variant `SUBSCRIPTION`, expected "
         "`subscription` or `api-key`"},
        {"oauth_sign_in", R"({"provider":"gitlab"})", provider, "gitlab"},
        {"oauth_sign_in", R"({"provider":"bitbucket"})", provider,
         "ERR invalid args `provider` for command `oauth_sign_in`: unknown variant `bitbucket`, expected `github` or `gitlab`"},
        {"agent_set_config_option", R"({"value":{"b":[1,2],"a":null}})", any("value"), R"({"a":null,"b":[1,2]})"},
        {"agent_set_config_option", R"({"value":null})", any("value"), "null"},
        {"agent_set_config_option", R"({})", any("value"),
         "ERR invalid args `value` for command `agent_set_config_option`: command agent_set_config_option missing "
         "required key value"},
        // Keys no argument names are ignored.
        {"remove_account", R"({"env":"Production","accessToken":"t","client":"x"})", text("accessToken"), "t"},
    };
    for (const auto& c : cases) {
        auto payload = json::parse(c.payload);
        // The command name serves the refusal texts; the same reader works whatever the command is
        // called.
        CommandArgs args(c.command, payload);
        EXPECT_EQ(c.read(args), c.expected) << c.command << " " << c.payload;
    }
}

TEST(CommandArgs, BytesPayloadRefusesEveryJsonKind) {
    // Stands for a call whose body was raw bytes. The command name is still known, so the refusal
    // can be worded as usual.
    auto args = CommandArgs::bytes_payload("write_file");
    const std::string expected =
        "invalid args `filePath` for command `write_file`: command write_file expected a value for key filePath but "
        "the IPC call used a bytes payload";
    EXPECT_EQ(args.text("filePath").error(), expected);
    // Even an optional kind needs a JSON payload to look in.
    EXPECT_EQ(args.optional_text("filePath").error(), expected);
    // With an empty JSON object the same reader would answer "<absent>"; a bytes payload must not
    // be mistaken for a missing limit.
    EXPECT_EQ(args.optional_count("filePath").error(), expected);
}

TEST(CommandArgs, DeepAnyJsonIsRefusedNotOverflowed) {
    // Builds 50000 arrays inside one another. Copying or checking such a value with one call per
    // level could use up the stack.
    auto payload = json::parse("{\"value\":" + std::string(50000, '[') + std::string(50000, ']') + "}");
    CommandArgs args("agent_set_config_option", payload);
    auto r = args.any_json("value");
    // The depth has to come back as an ordinary refusal in the usual wrapping, so the caller can
    // report it like another bad argument.
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "invalid args `value` for command `agent_set_config_option`: recursion limit exceeded");
}

TEST(CommandArgs, InvalidUtf8InArgumentsDoesNotThrow) {
    // The strings are built in memory because json::parse would reject these bytes. A lone 0xff or
    // 0xfe can never be part of valid UTF-8.
    json payload = {{"create", std::string("y\xff")}, {"filePath", std::string("a\xfe.txt")}};
    CommandArgs args("git_switch_branch", payload);
    // Declared outside the macro so it can be inspected afterwards. It starts out holding a value,
    // so the ASSERT_FALSE below passes only if the call really stored a refusal.
    command::ArgResult<bool> flag = false;
    // The refusal quotes the offending string, and the library's default dump throws on invalid
    // UTF-8, so the message has to be built another way.
    EXPECT_NO_THROW(flag = args.flag("create"));
    ASSERT_FALSE(flag);
    // The bad byte appears as the replacement character U+FFFD, whose UTF-8 bytes are ef bf bd, so
    // the message itself is valid text.
    EXPECT_EQ(flag.error(),
              "invalid args `create` for command `git_switch_branch`: invalid type: string \"y\xef\xbf\xbd\", "
              "expected a boolean");
    // Reading the value is a different matter from quoting it: the bytes come back as they were,
    // with no replacement, so a file name keeps its identity.
    auto path = args.text("filePath");
    ASSERT_TRUE(path);
    EXPECT_EQ(*path, std::string("a\xfe.txt"));
}

TEST(CommandArgs, OrderedPayloadsWorkToo) {
    // ordered_json is a different C++ type from json, so this also checks that CommandArgs can be
    // built from it.
    auto payload = nlohmann::ordered_json::parse(R"({"backend":"velt-code"})");
    CommandArgs args("agent_select_backend", payload);
    auto b = command::backend_from_command(args);
    ASSERT_TRUE(b);
    EXPECT_EQ(*b, command::Backend::VeltCode);
}

TEST(OauthRedirectArg, ObjectAndArrayForms) {
    struct Case {
        std::string payload;
        std::string expected;
    };
    // Joins the fields in record order, code, scope, authuser and prompt, so one string shows
    // which were absent.
    auto render = [](const command::OauthRedirect& r) {
        return opt_str(r.code) + "|" + opt_str(r.scope) + "|" + std::to_string(r.authuser) + "|" + r.prompt;
    };
    const std::string prefix = "ERR invalid args `oauthRedirect` for command `get_token`: ";
    // code and scope may be missing or null, but authuser and prompt are required. In array form a
    // null must hold the place of an absent scope, and three values are refused because prompt
    // would be missing. 4294967296 is two to the 32nd, which would turn into 0 if it were cut to
    // 32 bits instead of refused. An unknown key such as hd is ignored.
    const std::vector<Case> cases = {
        {R"({"oauthRedirect":{"code":"c","scope":"s","authuser":0,"prompt":"consent"}})", "c|s|0|consent"},
        {R"({"oauthRedirect":{"authuser":1,"prompt":"none"}})", "<absent>|<absent>|1|none"},
        {R"({"oauthRedirect":{"code":null,"scope":null,"authuser":1,"prompt":"p","hd":"x"}})", "<absent>|<absent>|1|p"},
        {R"({"oauthRedirect":["c",null,2,"p"]})", "c|<absent>|2|p"},
        {R"({"oauthRedirect":{"code":"c","authuser":0}})", prefix + "missing field `prompt`"},
        {R"({"oauthRedirect":{"code":"c","prompt":"p"}})", prefix + "missing field `authuser`"},
        {R"({"oauthRedirect":["c","s",0]})", prefix + "invalid length 3, expected struct OauthRedirect with 4 elements"},
        {R"({"oauthRedirect":["c","s",0,"p",1]})", prefix + "invalid length 5, expected fewer elements in array"},
        {R"({"oauthRedirect":{"authuser":"0","prompt":"p"}})", prefix + R"(invalid type: string "0", expected i32)"},
        {R"({"oauthRedirect":{"authuser":4294967296,"prompt":"p"}})",
         prefix + "invalid value: integer `4294967296`, expected i32"},
        {R"({"oauthRedirect":"code=c"})", prefix + R"(invalid type: string "code=c", expected struct OauthRedirect)"},
        {R"({})", prefix + "command get_token missing required key oauthRedirect"},
    };
    for (const auto& c : cases) {
        auto payload = json::parse(c.payload);
        CommandArgs args("get_token", payload);
        // oauth_redirect_from_command looks up `oauthRedirect` itself, and faults inside the
        // record get the same outer wrapping as faults in simple arguments.
        EXPECT_EQ(show<command::OauthRedirect>(command::oauth_redirect_from_command(args), render), c.expected) << c.payload;
    }
}

TEST(ContextArgs, StateNotManagedText) {
    // The field comes first and the command second; both are strings, so swapping them would
    // compile and give a misleading message.
    EXPECT_EQ(command::state_not_managed_text("workspace", "open_folder"),
              "state not managed for field `workspace` on command `open_folder`. You must call `.manage()` before "
              "using this command");
}

}  // namespace
