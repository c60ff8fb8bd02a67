/*
 * Runs the workspace tools through the dispatcher on real folders, and checks the text meant for
 * the model, the questions put to the user and the state of the disk afterwards. The Tools fixture
 * builds the folders, a test host and the turn context, and its run() drives one tool call to its
 * end. Most tests run twice, once with the host doing the file work and once with the local disk,
 * and spell out where the results differ. Answers to permission questions must be scripted on the
 * host before the call that asks. The last test is local only and tries to leave the workspace
 * through links and paths.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "ax_acp/tools/dispatcher.h"
#include "host_client.h"
#include "support.h"
#include "util/json_decode.h"

namespace {

using namespace ax_acp;
using axtest::PermissionAnswer;
using json = nlohmann::ordered_json;
namespace fs = std::filesystem;

// Selects who does the file work; the parameterised tests run once for each value.
enum class Branch { Client, Local };

// A session folder "w" beside a folder "outside", with the host or the local disk
// doing the file work.
struct Tools {
    // Declared first and so destroyed last: the folders are still there while the host is torn
    // down.
    axtest::TempDir tmp;
    fs::path cwd, outside;
    std::unique_ptr<axtest::TestHost> host;
    TurnContext ctx;

    explicit Tools(Branch branch) {
        // The temporary folder may itself be reached through a link. Results and messages carry
        // resolved paths, so the expected ones have to start from the resolved folder too.
        cwd = fs::canonical(tmp.path()) / "w";
        outside = fs::canonical(tmp.path()) / "outside";
        fs::create_directories(cwd);
        fs::create_directories(outside);
        // Gives the confinement test something that exists to reach for, so a refusal there cannot
        // be mistaken for a missing file.
        axtest::write_file(outside / "secret", "secret");
        const bool client = branch == Branch::Client;
        // One branch value sets both host options, so a host never offers just one of them here.
        host = std::make_unique<axtest::TestHost>(axtest::HostOptions{client, client});
        host->add_session("s1", cwd);
        ctx.connection = host->client();
        ctx.session_id = "s1";
        ctx.cwd = cwd;
        ctx.client_init = host->initialize_params();
    }

    // Gives the complete result, including the failed flag and the content shown to the user,
    // which text() drops.
    Result<ToolOutput> run(const std::string& name, const std::string& args) {
        json value = util::jdec::Document::parse(args)->root().to_ordered_json();
        auto make = [&]() -> asio::awaitable<Result<ToolOutput>> {
            // The arguments are moved into the call, so `make` is good for one run. It refers to
            // locals of run(), which is fine because run_sync returns only with the result.
            co_return co_await dispatch_workspace_tool(ctx, "call-1", name, std::move(value));
        };
        return axtest::run_sync(make);
    }
    // The model's text, or "error: " and the full error.
    std::string text(const std::string& name, const std::string& args) {
        auto r = run(name, args);
        if (!r) return "error: " + r.error().chain_text();
        return r->text;
    }
    // The parts are joined without being normalised: "../outside/secret" keeps its dots, as the
    // error messages expect.
    std::string p(const std::string& rel) const { return (cwd / rel).string(); }
};

class BothBranches : public ::testing::TestWithParam<Branch> {};
// The generator gives the two runs readable suffixes, so a failure names its branch.
INSTANTIATE_TEST_SUITE_P(Tools, BothBranches, ::testing::Values(Branch::Client, Branch::Local),
                         [](const auto& info) { return info.param == Branch::Client ? "Client" : "Local"; });

TEST_P(BothBranches, ReadFileSelectsCountsAndCaps) {
    Tools t(GetParam());
    const bool client = GetParam() == Branch::Client;
    axtest::write_file(t.cwd / "crlf.txt", "one\r\ntwo\r\n");
    axtest::write_file(t.cwd / "one.txt", "solo");
    axtest::write_file(t.cwd / "blank.txt", "x\n\n");
    axtest::write_file(t.cwd / "big.txt", std::string(40000, 'x'));
    // The two-byte character starts at offset 32767, so a cut at 32768 would split it. The
    // expected text stops one byte earlier, after the last 'a'.
    axtest::write_file(t.cwd / "wide.txt", std::string(32767, 'a') + "\xC3\xA9" + std::string(10, 'b'));
    struct Case {
        // `shown` is the short line count for the user, while `text` goes to the model.
        std::string args, text, shown;
    };
    const std::vector<Case> cases = {
        {R"({"path":"crlf.txt"})", client ? "one\r\ntwo\r\n" : "one\ntwo", "2 lines"},
        {R"({"path":"crlf.txt","line":0})", "one\ntwo", "2 lines"},
        {R"({"path":"crlf.txt","line":1,"limit":1})", "one", "1 lines"},
        {R"({"path":"crlf.txt","line":2})", "two", "1 lines"},
        {R"({"path":"crlf.txt","line":9})", "", "0 lines"},
        {R"({"path":"crlf.txt","limit":0})", "", "0 lines"},
        {R"({"path":"one.txt"})", "solo", "1 lines"},
        {R"({"path":"blank.txt"})", client ? "x\n\n" : "x\n", client ? "2 lines" : "1 lines"},
        {R"({"path":"blank.txt","line":1})", "x\n", "1 lines"},
        {R"({"path":")" + t.p("one.txt") + R"("})", "solo", "1 lines"},
        {R"({"path":"sub/../one.txt"})", "solo", "1 lines"},
        {R"({"path":"big.txt"})", std::string(32768, 'x') + "\n[truncated]", "1 lines"},
        {R"({"path":"wide.txt"})", std::string(32767, 'a') + "\n[truncated]", "1 lines"},
    };
    for (const auto& c : cases) {
        auto r = t.run("read_file", c.args);
        ASSERT_TRUE(r) << c.args << ": " << r.error().chain_text();
        EXPECT_EQ(r->text, c.text) << c.args;
        ASSERT_EQ(r->content.size(), 1u);
        EXPECT_EQ(r->content[0]["content"]["text"], c.shown) << c.args;
        EXPECT_FALSE(r->failed);
        // A read names no touched paths.
        EXPECT_TRUE(r->paths.empty());
    }
    if (client) {
        // line and limit travel unchanged; the path in its canonical form.
        const auto reqs = t.host->requests();
        EXPECT_EQ(reqs[2]["params"].dump(),
                  R"({"sessionId":"s1","path":")" + t.p("crlf.txt") + R"(","line":1,"limit":1})");
    }
}

TEST_P(BothBranches, ReadFileFailures) {
    Tools t(GetParam());
    const bool client = GetParam() == Branch::Client;
    // The single byte E9 is "é" in Latin-1 but an unfinished sequence in UTF-8.
    axtest::write_file(t.cwd / "latin1.txt", "caf\xE9");
    fs::create_directories(t.cwd / "dir");
    ASSERT_EQ(::mkfifo((t.cwd / "fifo").c_str(), 0600), 0);
    struct Case {
        // An empty `via_client` means that both branches give the same message, because the call
        // fails before any file is read.
        std::string args, local, via_client;
    };
    // The client branch hands on the host's own error, and the local one adds "reading" and the
    // path. The relative root "w" is resolved against the test process's working folder and not
    // the session's, hence current_path() in the expected text.
    const std::vector<Case> cases = {
        {R"({"path":"missing.txt"})", "reading " + t.p("missing.txt") + ": No such file or directory (os error 2)",
         "Resource not found: {\n  \"uri\": \"" + t.p("missing.txt") + "\"\n}"},
        {R"({"path":"dir"})", "reading " + t.p("dir") + ": Is a directory (os error 21)",
         "Internal error: Is a directory (os error 21)"},
        {R"({"path":"latin1.txt"})", "reading " + t.p("latin1.txt") + ": stream did not contain valid UTF-8",
         "Internal error: stream did not contain valid UTF-8"},
        {R"({"path":"fifo"})", "reading " + t.p("fifo") + ": Invalid argument (os error 22)",
         "Internal error: Invalid argument (os error 22)"},
        {R"({"path":"a","root":"w"})", "unknown root `" + (fs::current_path() / "w").string() +
                                           "` (workspace roots: " + t.cwd.string() + ")", ""},
        {R"({"path":5})", "invalid type: integer `5`, expected a string", ""},
    };
    for (const auto& c : cases) {
        const std::string want = client && !c.via_client.empty() ? c.via_client : c.local;
        EXPECT_EQ(t.text("read_file", c.args), "error: " + want) << c.args;
    }
    // Tool names are matched with their case. The empty arguments draw no complaint, since the
    // name is turned down first.
    EXPECT_EQ(t.text("Read_File", "{}"), "error: unknown tool `Read_File`");
}

TEST_P(BothBranches, ListDirectorySortsByBytesAndMarksFolders) {
    Tools t(GetParam());
    fs::create_directories(t.cwd / "a");
    fs::create_directories(t.cwd / "empty");
    axtest::write_file(t.cwd / "b", "");
    axtest::write_file(t.cwd / "B", "");
    // This name is not valid UTF-8, and the list shows the bad byte as the replacement character,
    // EF BF BD.
    axtest::write_file(t.cwd / std::string("bad\xFF"), "");
    fs::create_directory_symlink(t.cwd / "a", t.cwd / "link");
    // In byte order "B" (0x42) comes before "a" (0x61). A link to a folder gets no slash, so the
    // model can tell it from a real folder.
    EXPECT_EQ(t.text("list_directory", "{}"), "B\na/\nb\nbad\xEF\xBF\xBD\nempty/\nlink");
    // An empty path means the session's folder, the same as leaving the path out.
    EXPECT_EQ(t.text("list_directory", R"({"path":""})"), t.text("list_directory", "{}"));
    // An empty folder gives empty text and not an error.
    EXPECT_EQ(t.text("list_directory", R"({"path":"empty"})"), "");
    EXPECT_EQ(t.text("list_directory", R"({"path":"b"})"),
              "error: listing " + t.p("b") + ": Not a directory (os error 20)");
    EXPECT_EQ(t.text("list_directory", R"({"path":"nope"})"),
              "error: listing " + t.p("nope") + ": No such file or directory (os error 2)");
}

TEST_P(BothBranches, EditFileReplacesTheOneOccurrence) {
    Tools t(GetParam());
    // Answers any question without a scripted answer. "Allow once" is not remembered, so later
    // edits ask again and the count of questions stays meaningful.
    t.host->set_fallback_permission(PermissionAnswer::select("allow_once"));
    struct Case {
        std::string before, args, result, after;
    };
    const std::string f = t.p("f.txt");
    // Occurrences are counted without overlap, so "aa" is found once in "aaa" and the result is
    // "Xa". An empty old_string matches at every character boundary: "hé" has two characters and
    // so three places, where counting its three bytes would give four. An empty file has exactly
    // one such place, which is how an edit can fill it.
    const std::vector<Case> cases = {
        {"aaa", R"({"path":"f.txt","old_string":"aa","new_string":"X"})", "Wrote " + f, "Xa"},
        {"a\r\nb\r\n", R"({"path":"f.txt","old_string":"b","new_string":"c"})", "Wrote " + f, "a\r\nc\r\n"},
        {"abab", R"({"path":"f.txt","old_string":"ab","new_string":"X"})",
         "error: old_string occurs 2 times in " + f + "; make it unique", "abab"},
        {"h\xC3\xA9", R"({"path":"f.txt","old_string":"","new_string":"X"})",
         "error: old_string occurs 3 times in " + f + "; make it unique", "h\xC3\xA9"},
        {"", R"({"path":"f.txt","old_string":"","new_string":"fresh"})", "Wrote " + f, "fresh"},
        {"abc", R"({"path":"f.txt","old_string":"z","new_string":"X"})", "error: old_string not found in " + f, "abc"},
    };
    for (const auto& c : cases) {
        axtest::write_file(t.cwd / "f.txt", c.before);
        EXPECT_EQ(t.text("edit_file", c.args), c.result) << c.args;
        EXPECT_EQ(axtest::read_file(t.cwd / "f.txt"), c.after) << c.args;
    }
    // An edit of a missing file must fail before the user is asked, so the count may not move.
    const auto asked = t.host->questions().size();
    EXPECT_EQ(t.text("edit_file", R"({"path":"gone.txt","old_string":"a","new_string":"b"})"),
              "error: " + t.p("gone.txt") + " does not exist");
    EXPECT_EQ(t.host->questions().size(), asked);
    // The question shows the change as a diff with the old and the new text.
    axtest::write_file(t.cwd / "f.txt", "old");
    ASSERT_EQ(t.text("edit_file", R"({"path":"f.txt","old_string":"old","new_string":"new"})"), "Wrote " + f);
    EXPECT_EQ(t.host->questions().back()["toolCall"].dump(),
              R"({"toolCallId":"call-1","content":[{"type":"diff","path":")" + f +
                  R"(","oldText":"old","newText":"new"}]})");
}

TEST_P(BothBranches, WriteFileAsksThenWrites) {
    Tools t(GetParam());
    const bool client = GetParam() == Branch::Client;
    const std::string nested = t.p("new/deeper/n.txt");
    // Refused: nothing is written and no folder is made.
    t.host->script_permissions({PermissionAnswer::select("reject_once")});
    // A refusal is a normal result marked as failed, not an error, so the model gets to read it.
    auto refused = t.run("write_file", R"({"path":"new/deeper/n.txt","content":"x"})");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->text, "User rejected this change.");
    EXPECT_TRUE(refused->failed);
    EXPECT_EQ(refused->content[0]["type"], "content");
    // The parent folders are made only after the user has agreed.
    EXPECT_FALSE(fs::exists(t.cwd / "new"));

    // This answer is remembered for write_file, and the later write to m.txt relies on it to go
    // through unasked.
    t.host->script_permissions({PermissionAnswer::select("allow_always")});
    auto wrote = t.run("write_file", R"({"path":"new/deeper/n.txt","content":"hello\r\n"})");
    ASSERT_TRUE(wrote) << wrote.error().chain_text();
    EXPECT_EQ(wrote->text, "Wrote " + nested);
    EXPECT_FALSE(wrote->failed);
    // The file is new, so the diff has no oldText at all, and the "\r\n" of the content reaches
    // both diff and disk unchanged.
    EXPECT_EQ(json(wrote->content).dump(),
              R"([{"type":"diff","path":")" + nested + R"(","newText":"hello\r\n"}])");
    EXPECT_EQ(axtest::read_file(nested), "hello\r\n");

    // Over an existing file: its mode stays; "Always allow" for write_file does not cover edit_file.
    axtest::write_file(t.cwd / "m.txt", "old");
    // An unusual mode, so that a file replaced by one with default permissions would be noticed.
    fs::permissions(t.cwd / "m.txt", fs::perms(0640));
    const auto asked = t.host->questions().size();
    EXPECT_EQ(t.text("write_file", R"({"path":"m.txt","content":""})"), "Wrote " + t.p("m.txt"));
    EXPECT_EQ(t.host->questions().size(), asked);
    EXPECT_EQ(axtest::read_file(t.cwd / "m.txt"), "");
    EXPECT_EQ(fs::status(t.cwd / "m.txt").permissions(), fs::perms(0640));
    // The edit of nested.txt fails before it asks and leaves this answer unused. The edit of e.txt
    // takes it, and so the count grows by one and not two.
    t.host->script_permissions({PermissionAnswer::select("allow_once")});
    EXPECT_EQ(t.text("edit_file", R"({"path":"nested.txt","old_string":"a","new_string":"b"})"),
              "error: " + t.p("nested.txt") + " does not exist");
    axtest::write_file(t.cwd / "e.txt", "a");
    EXPECT_EQ(t.text("edit_file", R"({"path":"e.txt","old_string":"a","new_string":"b"})"), "Wrote " + t.p("e.txt"));
    EXPECT_EQ(t.host->questions().size(), asked + 1);

    // A file that is not UTF-8, and a folder, cannot be overwritten: no question, nothing touched.
    axtest::write_file(t.cwd / "latin1.txt", "caf\xE9");
    fs::create_directories(t.cwd / "folder");
    const std::string bad = t.text("write_file", R"({"path":"latin1.txt","content":"x"})");
    const std::string folder = t.text("write_file", R"({"path":"folder","content":"x"})");
    // Both branches read the old content before they write, so the overwrite fails at that read.
    // The wording shows which side did the reading.
    if (client) {
        EXPECT_EQ(bad, "error: client read of " + t.p("latin1.txt") +
                           " failed: Internal error: stream did not contain valid UTF-8");
        EXPECT_EQ(folder, "error: client read of " + t.p("folder") + " failed: Internal error: Is a directory (os error 21)");
    } else {
        EXPECT_EQ(bad, "error: reading " + t.p("latin1.txt") + ": stream did not contain valid UTF-8");
        EXPECT_EQ(folder, "error: reading " + t.p("folder") + ": Is a directory (os error 21)");
    }
    // The old bytes are still there: a failed read must not end in a truncated file.
    EXPECT_EQ(axtest::read_file(t.cwd / "latin1.txt"), "caf\xE9");
    EXPECT_TRUE(fs::is_directory(t.cwd / "folder"));
    EXPECT_EQ(t.host->questions().size(), asked + 1);

    // A failed question ends the call with its error and writes nothing.
    t.host->script_permissions({PermissionAnswer::error(-32603, "Internal error")});
    // The host's error message is the whole text, with neither the code nor a note about the tool.
    // The file keeps the "b" from the earlier edit.
    EXPECT_EQ(t.text("edit_file", R"({"path":"e.txt","old_string":"b","new_string":"c"})"), "error: Internal error");
    EXPECT_EQ(axtest::read_file(t.cwd / "e.txt"), "b");
    // Checks the messages the host received during the test against the protocol's schema; an
    // empty list means no complaints.
    EXPECT_EQ(axtest::schema_complaints(t.host->received_lines()), "[]");
}

TEST_P(BothBranches, RunCommandAsksWithTheCommandAndItsFolder) {
    Tools t(GetParam());
    t.host->script_permissions({PermissionAnswer::select("reject_once")});
    auto r = t.run("run_command", R"({"command":"touch made"})");
    ASSERT_TRUE(r);
    // As with a refused write, the call succeeds with the failed flag set, and the command is not
    // started.
    EXPECT_EQ(r->text, "User rejected running this command.");
    EXPECT_TRUE(r->failed);
    EXPECT_FALSE(fs::exists(t.cwd / "made"));
    // The title is what the user decides on, so it carries both the full command and the folder it
    // would run in.
    EXPECT_EQ(t.host->questions().back()["toolCall"].dump(),
              R"({"toolCallId":"call-1","title":"`touch made` in )" + t.cwd.string() + R"("})");
    t.host->script_permissions({PermissionAnswer::select("allow_once")});
    // The output keeps the newline of echo, then an empty line and the exit code follow.
    EXPECT_EQ(t.text("run_command", R"({"command":"touch made; echo done"})"), "done\n\n[exit code 0]");
    // The command used a relative name, so finding the file here shows that the shell ran in the
    // session's folder.
    EXPECT_TRUE(fs::exists(t.cwd / "made"));
    EXPECT_EQ(axtest::schema_complaints(t.host->received_lines()), "[]");
}

TEST(ToolsConfinement, LocalBranchesNeverLeaveTheRoots) {
    Tools t(Branch::Local);
    // With approval given up front no question can stop a call, so the refusals below come from
    // the path check alone.
    t.ctx.auto_approve->store(true);
    fs::create_directory_symlink(t.outside, t.cwd / "out");
    // The target does not exist, so a write that followed the link would create a file outside.
    fs::create_symlink(t.outside / "nothing", t.cwd / "dangling");
    fs::create_symlink(t.outside / "secret", t.cwd / "secret-link");
    fs::create_directories(t.cwd / "inner");
    axtest::write_file(t.cwd / "inner" / "ok.txt", "ok");
    // A link that stays inside must go on working; it shows that links as such are not refused.
    fs::create_symlink("inner/ok.txt", t.cwd / "inside-link");
    // The message repeats the path as it was asked for, joined to the root but not resolved, so it
    // does not reveal where a link leads.
    auto outside = [&](const std::string& path) { return "error: " + path + " is outside the session's workspace"; };
    struct Case {
        const char* tool;
        std::string args, result;
    };
    // The order matters at the end: inside-link is read as "ok" before the last case writes
    // "through" to the same file.
    const std::vector<Case> cases = {
        {"read_file", R"({"path":"out/secret"})", outside(t.p("out/secret"))},
        {"read_file", R"({"path":"secret-link"})", outside(t.p("secret-link"))},
        {"read_file", R"({"path":"../outside/secret"})", outside(t.p("../outside/secret"))},
        {"read_file", R"({"path":")" + (t.outside / "secret").string() + R"("})", outside((t.outside / "secret").string())},
        {"read_file", R"({"path":"inside-link"})", "ok"},
        {"list_directory", R"({"path":"out"})", outside(t.p("out"))},
        {"list_directory", R"({"path":"/"})", outside("/")},
        {"write_file", R"({"path":"dangling","content":"x"})", outside(t.p("dangling"))},
        {"write_file", R"({"path":"out/a/b/new.txt","content":"x"})", outside(t.p("out/a/b/new.txt"))},
        {"write_file", R"({"path":"secret-link","content":"x"})", outside(t.p("secret-link"))},
        {"edit_file", R"({"path":"out/secret","old_string":"secret","new_string":"x"})", outside(t.p("out/secret"))},
        {"write_file", R"({"path":"inside-link","content":"through"})", "Wrote " + t.p("inside-link")},
    };
    for (const auto& c : cases) EXPECT_EQ(t.text(c.tool, c.args), c.result) << c.args;
    EXPECT_EQ(axtest::read_file(t.outside / "secret"), "secret");
    // Neither the dangling link's target nor the parents of out/a/b/new.txt may appear outside, so
    // the refusal has to come before anything is created.
    EXPECT_FALSE(fs::exists(t.outside / "nothing"));
    EXPECT_FALSE(fs::exists(t.outside / "a"));
    // The write went through the link into inner/ok.txt; replacing the link by a plain file would
    // have given the same "Wrote" text.
    EXPECT_TRUE(fs::is_symlink(t.cwd / "inside-link"));
    EXPECT_EQ(axtest::read_file(t.cwd / "inner" / "ok.txt"), "through");

    // The root itself swapped for a link to elsewhere.
    fs::rename(t.cwd, t.tmp / "moved");
    // The root's path is unchanged but now leads to the outside folder. Checking only that a path
    // starts with the root, or comparing with a freshly resolved root, would let these calls
    // through, and "secret" does exist there.
    fs::create_directory_symlink(t.outside, t.cwd);
    EXPECT_EQ(t.text("read_file", R"({"path":"secret"})"), outside(t.p("secret")));
    EXPECT_EQ(t.text("list_directory", "{}"), outside(t.cwd.string()));
    EXPECT_EQ(t.text("write_file", R"({"path":"secret","content":"x"})"), outside(t.p("secret")));
    // The refused write must not have reached the real file through the swapped root.
    EXPECT_EQ(axtest::read_file(t.outside / "secret"), "secret");
}

}  // namespace
