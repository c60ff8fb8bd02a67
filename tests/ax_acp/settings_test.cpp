/*
 * Pins how an agent's settings are found: parsing and rewriting the env file, choosing a provider
 * with its key, address and model, the sign-in texts, the data folder, and the form of timestamps
 * and ids. The provider tests layer process variables over a file named `env` in a temporary data
 * folder and reload the configuration after a change to see which source wins. Steps within a test
 * build on each other, since a variable stays set until a later line changes it. FakeAuth and
 * FakeProfile give the sign-in paths fixed answers.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "ax_acp/agent/ids.h"
#include "ax_acp/llm/settings.h"
#include "support.h"

namespace {

using namespace ax_acp;
using json = nlohmann::ordered_json;

// Clears every setting the provider reads and points the data folder at `dir`.
void clean_env(axtest::EnvGuard& env, const std::filesystem::path& dir) {
    for (const char* n : {"VELT_CODE_PROVIDER", "VELT_CODE_BASE_URL", "VELT_CODE_MODEL", "VELT_API_KEY", "VELT_BASE_URL",
                          "OPENAI_API_KEY", "OPENAI_BASE_URL", "OPENAI_MODEL"})
        env.set(n, std::nullopt);
    // The env file is looked up in this folder, so a temporary one keeps the real settings of
    // whoever runs the tests out of the results.
    env.set("VELT_CODE_DATA_DIR", dir.string());
}

TEST(EnvFile, LinesParseByTheReaderRules) {
    // Each line carries one rule. KEY has no equals sign and is dropped, A splits at its first
    // one, Q1 keeps quotes that do not match, Q2 loses a matching pair but keeps the space inside,
    // and a # after a value stays part of it. Only the lowercase export is a prefix, so EXPORT F
    // is a key with a space in it.
    const EnvMap m = parse_env_file(
        "KEY\nA=a=b\nQ1='x\"\nQ2=\" \"\n#C=x\nexport  E=x\nEXPORT F=y\nG=x # note\nH=1\r\nH=2\n"
        "  export S = 'velt-nova'  \nEMPTY=\"\"\n=v\nLAST=z");
    // The pairs stand in byte order of their keys, which is the map's own order. The line `=v`
    // yields the empty key, and the second H has replaced the first.
    const std::vector<std::pair<std::string, std::string>> expect = {
        {"", "v"},       {"A", "a=b"},      {"E", "x"},    {"EMPTY", ""}, {"EXPORT F", "y"}, {"G", "x # note"},
        {"H", "2"},      {"LAST", "z"},     {"Q1", "'x\""}, {"Q2", " "},   {"S", "velt-nova"}};
    EXPECT_EQ((std::vector<std::pair<std::string, std::string>>(m.begin(), m.end())), expect);
}

TEST(EnvFile, RewriteKeepsOtherLinesAndAppendsPairs) {
    const std::string old = "A=1\r\n# note\nexport B=2\n";
    // The old B line goes, export prefix included, and the new pair is added at the end rather
    // than in its place. The carriage return after A=1 is lost too, even though that line is kept.
    EXPECT_EQ(rewrite_env_file(old, {{"B", "3"}}), "A=1\n# note\nB=3\n");
    EXPECT_EQ(rewrite_env_file(old, {{"A", "9"}}), "# note\nexport B=2\nA=9\n");
    // With no lines and no pairs the result is still one newline, not an empty text.
    EXPECT_EQ(rewrite_env_file("", {}), "\n");
    // A spaced line is kept ahead of the new one, so the new line wins on reading.
    const std::string text = rewrite_env_file("K = x\n", {{"K", "y"}});
    EXPECT_EQ(text, "K = x\nK=y\n");
    EXPECT_EQ(parse_env_file(text).at("K"), "y");
}

TEST(Provider, KindsFieldsAndDefaults) {
    axtest::TempDir dir;
    axtest::EnvGuard env;
    clean_env(env, dir.path());
    const AgentInfo info = velt_agent_info();

    ProviderConfig c = load_provider_config(info);
    EXPECT_EQ(c.kind, ProviderKind::VeltCloud);
    EXPECT_EQ(c.base_url, default_velt_base_url());
    EXPECT_TRUE(c.base_url.starts_with("https://") && c.base_url.ends_with("/v1"));
    EXPECT_EQ(c.model, "velt-kkk");
    EXPECT_FALSE(c.api_key);

    // Empty process value does not hide the env file's value.
    env.set("VELT_API_KEY", "");
    // The file holds both keys and the Velt key decides the kind. The next step leaves only the
    // OpenAI key, and the kind follows it.
    axtest::write_file(dir / "env", "VELT_API_KEY=k\nOPENAI_API_KEY=o\n");
    c = load_provider_config(info);
    EXPECT_EQ(c.kind, ProviderKind::VeltCloud);
    EXPECT_EQ(c.api_key, "k");

    axtest::write_file(dir / "env", "OPENAI_API_KEY=o\n");
    // This address does not apply to the OpenAI kind, which keeps its own default.
    env.set("VELT_CODE_BASE_URL", "https://ignored/v1");
    c = load_provider_config(info);
    EXPECT_EQ(c.kind, ProviderKind::OpenAi);
    EXPECT_EQ(c.base_url, default_openai_base_url());
    EXPECT_EQ(c.model, "gpt-4o-mini");
    // The loads climb the order of precedence for the model: the built-in name, then OPENAI_MODEL,
    // then VELT_CODE_MODEL over both.
    env.set("OPENAI_MODEL", "om");
    EXPECT_EQ(load_provider_config(info).model, "om");
    env.set("VELT_CODE_MODEL", "pm");
    EXPECT_EQ(load_provider_config(info).model, "pm");

    // An explicit provider name beats the key that would otherwise select Velt. The local kind
    // takes neither that key nor the address still set from the step above, but it does take the
    // model.
    env.set("VELT_CODE_PROVIDER", "local");
    env.set("VELT_API_KEY", "k");
    c = load_provider_config(info);
    EXPECT_EQ(c.kind, ProviderKind::Local);
    EXPECT_EQ(c.base_url, "");
    EXPECT_FALSE(c.api_key);
    EXPECT_EQ(c.model, "pm");

    env.set("VELT_CODE_PROVIDER", "OpenAI");
    EXPECT_EQ(load_provider_config(info).kind, ProviderKind::OpenAi);

    // A FIFO or an invalid text in place of the env file reads as no file, at once.
    std::filesystem::remove(dir / "env");
    ::mkfifo((dir / "env").c_str(), 0600);
    // The process key and the explicit provider have to go first, or the key would come from the
    // environment and the check would say nothing about the file.
    env.set("VELT_API_KEY", std::nullopt);
    env.set("VELT_CODE_PROVIDER", std::nullopt);
    // Opening a FIFO for reading normally waits for a writer, and there is none here, so a plain
    // open would hang the test.
    EXPECT_FALSE(load_provider_config(info).api_key);
    std::filesystem::remove(dir / "env");
    // The byte 0xFF never occurs in UTF-8, so the key on this line is not taken.
    axtest::write_file(dir / "env", "VELT_API_KEY=\xff\n");
    EXPECT_FALSE(load_provider_config(info).api_key);

    // All trailing slashes are cut, not just one. VELT_CODE_BASE_URL still holds the value from
    // the OpenAI step and is unset so that it plays no part.
    env.set("VELT_BASE_URL", "https://h/v1///");
    env.set("VELT_CODE_BASE_URL", std::nullopt);
    EXPECT_EQ(load_provider_config(info).base_url, "https://h/v1");
}

TEST(Provider, UnknownNameWarnsAndFallsBack) {
    axtest::TempDir dir;
    axtest::EnvGuard env;
    clean_env(env, dir.path());
    // The leading space alone makes the name unknown; the quote, the backslash and the control
    // byte are there to exercise the escaping in the warning.
    env.set("VELT_CODE_PROVIDER", " openai\"\\\x01");
    // The capture has to exist before the load, because the warning is logged during it.
    axtest::LogCapture log;
    EXPECT_EQ(load_provider_config(velt_agent_info()).kind, ProviderKind::VeltCloud);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0], "WARN ax_acp::llm: unknown VELT_CODE_PROVIDER \" openai\\\"\\\\\\u{1}\"; using velt");
}

TEST(Provider, KindNames) {
    // Names match in any letter case but are not trimmed. Hyphens are not simply ignored either:
    // on-device and ondevice both count, while open-ai does not.
    const std::pair<const char*, std::optional<ProviderKind>> cases[] = {
        {"velt", ProviderKind::VeltCloud},    {"VELT-CLOUD", ProviderKind::VeltCloud},
        {"VeltInference", ProviderKind::VeltCloud}, {"openai", ProviderKind::OpenAi},
        {"On-Device", ProviderKind::Local},   {"ondevice", ProviderKind::Local},
        {"local", ProviderKind::Local},       {"", std::nullopt},
        {" openai", std::nullopt},            {"open-ai", std::nullopt}};
    for (auto [text, kind] : cases) EXPECT_EQ(parse_provider_kind(text), kind) << text;
}

// A profile sign-in whose answer the test sets: an empty `own` means that nobody has signed in
// yet.
struct FakeAuth : ProfileAuth {
    std::optional<ProviderConfig> own;
    AuthMethod auth_method() const override { return {"velt", "Sign in with Velt", std::nullopt}; }
    std::optional<ProviderConfig> provider_config() const override { return own; }
};

struct FakeProfile : AgentProfile {
    AgentInfo info() const override { return velt_agent_info(); }
    std::string system_prompt(const SystemPromptContext&) const override { return "sys"; }
    std::vector<std::shared_ptr<ToolSet>> tool_sets() const override { return {}; }
};

TEST(Provider, ProfileSignInDecidesTheKey) {
    axtest::TempDir dir;
    axtest::EnvGuard env;
    clean_env(env, dir.path());
    // The key is set on purpose: a profile with its own sign-in must not borrow it while signed
    // out, whereas without such a sign-in (null) it is used.
    env.set("VELT_API_KEY", "from-env");
    FakeAuth auth;
    EXPECT_FALSE(resolve_provider_config(&auth, velt_agent_info()).api_key);
    EXPECT_EQ(resolve_provider_config(nullptr, velt_agent_info()).api_key, "from-env");
    auth.own = ProviderConfig{"https://x", "m", "own", ProviderKind::OpenAi};
    EXPECT_EQ(resolve_provider_config(&auth, velt_agent_info()), *auth.own);
}

TEST(Provider, AuthMethodsAndNotSignedIn) {
    FakeAuth auth;
    FakeProfile profile;
    // Comparing the dumped text pins the member order as well. The absent third field of the
    // method leaves no member at all, not a null.
    EXPECT_EQ(list_auth_methods(&auth, nullptr).dump(), R"([{"id":"velt","name":"Sign in with Velt"}])");
    EXPECT_EQ(list_auth_methods(nullptr, json::object()).dump(), "[]");
    // The terminal method is offered only for the JSON value true, in either of two places; the
    // string "yes" does not count.
    EXPECT_EQ(list_auth_methods(nullptr, json::parse(R"({"auth":{"terminal":"yes"}})")).dump(), "[]");
    const std::string terminal =
        R"([{"type":"terminal","id":"terminal-setup","name":"Run in terminal","description":"Interactive setup: choose a provider and store an API key","args":["--setup"],"env":{}}])";
    EXPECT_EQ(list_auth_methods(nullptr, json::parse(R"({"auth":{"terminal":true}})")).dump(), terminal);
    EXPECT_EQ(list_auth_methods(nullptr, json::parse(R"({"_meta":{"terminal-auth":true}})")).dump(), terminal);

    RpcError e = not_signed_in_error(profile, &auth);
    // JSON-RPC leaves -32000 to servers for errors of their own.
    EXPECT_EQ(e.code, -32000);
    EXPECT_EQ(e.message, "Authentication required");
    EXPECT_EQ(e.data->dump(), R"("Not signed in. Authenticate with the Sign in with Velt method.")");
    EXPECT_EQ(not_signed_in_error(profile, nullptr).data->get<std::string>(),
              "No API key configured. Authenticate with the terminal method (`velt-code --setup`).");
}

TEST(DataDir, EnvironmentXdgHomeAndPrivateFallback) {
    axtest::EnvGuard env;
    const AgentInfo info = vorel_agent_info();
    // The agent's own variable is used as given, so a relative path stays relative.
    env.set("VOREL_AGENT_DATA_DIR", "rel/dir");
    EXPECT_EQ(resolve_data_dir(info), std::filesystem::path("rel/dir"));
    EXPECT_EQ(env_file_candidates(info), std::vector<std::filesystem::path>{"rel/dir/env"});
    // An empty value counts as unset, so the search moves on to XDG_DATA_HOME and then to HOME.
    env.set("VOREL_AGENT_DATA_DIR", "");
    env.set("XDG_DATA_HOME", "/xdg");
    EXPECT_EQ(resolve_data_dir(info), std::filesystem::path("/xdg/vorel-agent"));
    env.set("XDG_DATA_HOME", std::nullopt);
    env.set("HOME", "/home/u");
    EXPECT_EQ(resolve_data_dir(info), std::filesystem::path("/home/u/.local/share/vorel-agent"));

    env.set("HOME", std::nullopt);
    axtest::TempDir tmp;
    // With no home there is no data folder, and TMPDIR steers the fallback into a folder the test
    // can inspect.
    env.set("TMPDIR", tmp.path().string());
    EXPECT_FALSE(resolve_data_dir(info));
    EXPECT_TRUE(env_file_candidates(info).empty());
    const auto dir = data_dir_or_temp(info);
    EXPECT_EQ(dir.parent_path(), tmp.path());
    struct stat st {};
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    // The fallback lies in a temporary folder that is often shared, so it must be open to its
    // owner alone. A second call returns the same folder.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(data_dir_or_temp(info), dir);
    // A link planted under the expected name is never followed.
    std::filesystem::remove(dir);
    // The link leads to a real folder, so a check that follows links would accept it.
    std::filesystem::create_directory_symlink(tmp.path(), dir);
    const auto other = data_dir_or_temp(info);
    EXPECT_NE(other, dir);
    EXPECT_EQ(other.parent_path(), tmp.path());
}

TEST(Ids, TimestampsMatchDate) {
    // These are calendar edges: the epoch, a leap day in a century year, the last second of 1999,
    // the start of 2100, and the step from year 9999 to 10000, where the year grows to five
    // digits.
    const std::uint64_t cases[] = {0, 951782400, 946684799, 1767323045, 4102444800ull, 253402300799ull,
                                   253402300800ull, 99999999999999ull};
    for (auto secs : cases) {
        FILE* p = ::popen(("date -u -d @" + std::to_string(secs) + " +%Y-%m-%dT%H:%M:%SZ").c_str(), "r");
        char buf[128] = {};
        ASSERT_NE(fgets(buf, sizeof buf, p), nullptr);
        ::pclose(p);
        std::string expected(buf);
        // Drops the newline that date prints.
        expected.pop_back();
        EXPECT_EQ(format_timestamp(secs), expected) << secs;
    }
    // These fixed texts hold without help from the date command.
    EXPECT_EQ(format_timestamp(0), "1970-01-01T00:00:00Z");
    EXPECT_EQ(format_timestamp(951782400), "2000-02-29T00:00:00Z");
    EXPECT_FALSE(format_timestamp(UINT64_MAX).empty());
    const std::string a = new_uuid_id(), b = new_uuid_id();
    EXPECT_NE(a, b);
    ASSERT_EQ(a.size(), 36u);
    EXPECT_EQ(a[8], '-');
    // In the 8-4-4-4-12 layout, index 14 opens the third group and holds the UUID version, here 4.
    EXPECT_EQ(a[14], '4');
}

}  // namespace
