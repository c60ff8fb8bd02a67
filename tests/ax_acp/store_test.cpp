/*
 * Exercises the session store from its JSON text up to files on disk. A record goes through
 * serialize_stored_session into a file named after its id with .json added, and comes back through
 * parse_stored_session, while the listing reads the same files without keeping their messages.
 * Several tests hold two paths against each other: what is listed against what loads, and what a
 * save accepts against what a load accepts. The rest cover ids, file modes, error texts, size
 * limits, save order and a writer killed in the middle of its work. Tests that touch the disk work
 * in a temporary folder of their own.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <random>

#include <fmt/format.h>

#include "ax_acp/session_store/session_store.h"
#include "support.h"
#include "support/peak_memory.h"
#include "support/thread_cpu.h"

namespace {

using namespace ax_acp;
using json = nlohmann::ordered_json;
namespace fs = std::filesystem;

// Sets just cwd, model and updated_at, which is enough for the written text to be read back. The
// listing tests use `at` to control the order.
StoredSession minimal(std::uint64_t at = 5) {
    StoredSession s;
    s.cwd = "/w";
    s.model = "m";
    s.updated_at = at;
    return s;
}

TEST(SessionStore, IdRule) {
    // An id has 1 to 128 characters from ASCII letters, digits, hyphen and underscore. With no dot
    // or slash allowed, an id cannot lead out of the session folder once it becomes a file name.
    for (std::string ok : std::vector<std::string>{"a", "A-_9", std::string(128, 'x')}) EXPECT_TRUE(is_valid_session_id(ok)) << ok;
    for (std::string bad : std::vector<std::string>{"", std::string(129, 'x'), "a.b", "a/b", "a b", "caf\xC3\xA9", "../x", "a\\b"})
        EXPECT_FALSE(is_valid_session_id(bad)) << bad;
    EXPECT_EQ(validate_session_id("a/b").error().message(), "invalid session id");
}

TEST(SessionStore, WrittenFormIsByteExact) {
    auto text = serialize_stored_session(minimal());
    ASSERT_TRUE(text);
    // Empty lists and a missing title are written out rather than left off, in a fixed member
    // order.
    EXPECT_EQ(*text, R"({"cwd":"/w","roots":[],"model":"m","title":null,"updated_at":5,"messages":[]})");
    EXPECT_EQ(text->size(), 77u);

    // The largest 64-bit value has to come out in full, with no sign and no rounding through a
    // floating-point number.
    StoredSession s = minimal(UINT64_MAX);
    s.cwd = "C:\\w";
    s.roots = {"/r1", "/r\xC3\xA9"};
    s.title = "t \"q\"\n\x01\x7f";
    // A message keeps its own member order, with z between role and content. The second message is
    // not valid UTF-8, and its bad byte is written as U+FFFD, the bytes EF BF BD.
    s.messages = {json::parse(R"({"role":"user","z":1,"content":"h\u00e9 \u0001"})"), json("\xff")};
    EXPECT_EQ(*serialize_stored_session(s),
              "{\"cwd\":\"C:\\\\w\",\"roots\":[\"/r1\",\"/r\xC3\xA9\"],\"model\":\"m\",\"title\":\"t \\\"q\\\"\\n\\u0001\x7f\","
              "\"updated_at\":18446744073709551615,\"messages\":[{\"role\":\"user\",\"z\":1,\"content\":\"h\xC3\xA9 \\u0001\"},"
              "\"\xEF\xBF\xBD\"]}");
    // Paths are held to a stricter rule than messages: a replaced byte would name a different
    // folder, so the whole record is refused.
    s.roots.push_back("/bad\xff");
    EXPECT_EQ(serialize_stored_session(s).error().message(), "path contains invalid UTF-8 characters");
}

TEST(SessionStore, ReadingRules) {
    // Members may come in any order, unknown ones are ignored, and roots, messages and title may
    // be missing.
    auto only = parse_stored_session(R"( {"updated_at":1,"model":"m","cwd":"/w","extra":[1]} )");
    ASSERT_TRUE(only) << only.error().message();
    EXPECT_TRUE(only->roots.empty() && only->messages.empty() && !only->title);
    // Null is fine for title, but the table below shows that it is refused for roots.
    EXPECT_TRUE(parse_stored_session(R"({"cwd":"/w","model":"m","updated_at":1,"title":null})"));
    // Each text is paired with a fragment its error must contain. A repeated member is an error
    // rather than a silent last-one-wins, and a byte order mark before the text is not skipped.
    const std::pair<const char*, const char*> bad[] = {
        {R"({"cwd":"/w","updated_at":1})", "missing field `model`"},
        {R"({"cwd":"/w","model":"m","model":"n","updated_at":1})", "duplicate field `model`"},
        {R"({"cwd":"/w","model":"m","updated_at":1,"roots":null})", "expected a sequence"},
        {R"({"cwd":"/w","model":"m","updated_at":1,"messages":{}})", "expected a sequence"},
        {R"({"cwd":"/w","model":"m","updated_at":-1})", "u64"},
        {R"({"cwd":"/w","model":"m","updated_at":1.5})", "u64"},
        {R"("x")", "expected struct StoredSession"},
        {R"({"cwd":"/w","model":"m","updated_at":1} x)", "trailing characters"},
        {"", "EOF while parsing"},
        {"\xEF\xBB\xBF{\"cwd\":\"/w\",\"model\":\"m\",\"updated_at\":1}", "expected value"},
    };
    for (auto [text, needle] : bad) {
        auto r = parse_stored_session(text);
        ASSERT_FALSE(r) << text;
        EXPECT_NE(r.error().message().find(needle), std::string::npos) << r.error().message();
    }
    // The depth limit counts the outer object: 126 arrays inside it make 127 levels and pass, and
    // one more pair of brackets makes 128 and fails.
    std::string deep = std::string(126, '[') + std::string(126, ']');
    EXPECT_TRUE(parse_stored_session(R"({"cwd":"/w","model":"m","updated_at":1,"messages":)" + deep + "}"));
    deep = "[" + deep + "]";
    EXPECT_FALSE(parse_stored_session(R"({"cwd":"/w","model":"m","updated_at":1,"messages":)" + deep + "}"));
}

TEST(SessionStore, SaveLoadDeleteAndContexts) {
    axtest::TempDir tmp;
    // None of these folders below the temporary one exists yet; the first save has to create them.
    const fs::path folder = tmp / "a" / "b" / "sessions";
    SessionStore store(folder);
    StoredSession s = minimal();
    s.messages = {json::parse(R"({"role":"user","content":"x"})")};
    ASSERT_TRUE(store.save_session("s1", s));
    s.updated_at = 9;
    ASSERT_TRUE(store.save_session("s1", s));
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    // Two saves leave a single file, so the second replaced the first and no temporary file stayed
    // behind.
    EXPECT_EQ(names, std::vector<std::string>{"s1.json"});
    struct stat st {};
    ::stat(folder.c_str(), &st);
    // Sessions hold conversations, so the folder and the file are open to their owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ::stat((folder / "s1.json").c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    auto loaded = store.load_session("s1");
    // The result has two layers: the outer one tells whether reading failed, the inner one whether
    // there is such a session.
    ASSERT_TRUE(loaded && *loaded);
    EXPECT_EQ((*loaded)->updated_at, 9u);
    EXPECT_EQ((*loaded)->messages[0].dump(), R"({"role":"user","content":"x"})");

    // A missing session is not an error. Loading or deleting by an invalid id gives the same
    // answer, while saving under one is refused.
    EXPECT_FALSE(*store.load_session("missing"));
    EXPECT_FALSE(*store.load_session("../x"));
    EXPECT_FALSE(*store.delete_session("../x"));
    EXPECT_EQ(store.save_session("../x", s).error().message(), "invalid session id");
    // This is where the file would have landed had the id been joined to the folder unchecked.
    EXPECT_FALSE(fs::exists(tmp / "a" / "b" / "x.json"));

    axtest::write_file(folder / "broken.json", R"({"cwd":"/w"})");
    auto broken = store.load_session("broken");
    ASSERT_FALSE(broken);
    // The outer error names the step and the file, and its cause holds the parser's own message.
    EXPECT_EQ(broken.error().message(), "parsing " + (folder / "broken.json").string());
    EXPECT_NE(broken.error().cause()->message().find("missing field `model`"), std::string::npos);

    // A folder under a session's file name is an error and does not pass for a missing session,
    // neither here nor when deleting it below.
    fs::create_directory(folder / "dir.json");
    auto dir = store.load_session("dir");
    ASSERT_FALSE(dir);
    EXPECT_EQ(dir.error().chain_text(), "reading " + (folder / "dir.json").string() + ": Is a directory (os error 21)");
    ::mkfifo((folder / "fifo.json").c_str(), 0600);
    EXPECT_FALSE(store.load_session("fifo"));  // refused at once, never blocks

    EXPECT_TRUE(*store.delete_session("s1"));
    EXPECT_FALSE(*store.delete_session("s1"));
    auto undeletable = store.delete_session("dir");
    ASSERT_FALSE(undeletable);
    EXPECT_EQ(undeletable.error().message(), "deleting " + (folder / "dir.json").string());

    SessionStore blocked(tmp / "file" / "sessions");
    // A regular file now stands where the parent folder should be, so the sessions folder cannot
    // be created.
    axtest::write_file(tmp / "file", "x");
    auto create = blocked.save_session("s", s);
    ASSERT_FALSE(create);
    EXPECT_EQ(create.error().message(), "creating " + (tmp / "file" / "sessions").string());
}

TEST(SessionStore, ListingOrderAndSkips) {
    axtest::TempDir tmp;
    SessionStore store(tmp / "sessions");
    // The folder does not exist yet, which lists as empty rather than failing.
    EXPECT_TRUE(store.list_sessions().empty());
    ASSERT_TRUE(store.save_session("a", minimal(1)));
    ASSERT_TRUE(store.save_session("b", minimal(7)));
    ASSERT_TRUE(store.save_session("A", minimal(7)));
    ASSERT_TRUE(store.save_session("ab", minimal(1)));
    // The first three files hold a record that would load, so it is their names that keep them
    // out; the match on .json minds letter case. The fourth has the right name but broken content.
    axtest::write_file(tmp / "sessions" / "c.JSON", R"({"cwd":"/w","model":"m","updated_at":1})");
    axtest::write_file(tmp / "sessions" / "c.txt", R"({"cwd":"/w","model":"m","updated_at":1})");
    axtest::write_file(tmp / "sessions" / ".a.123.tmp", R"({"cwd":"/w","model":"m","updated_at":1})");
    axtest::write_file(tmp / "sessions" / "d.json", "{");
    std::vector<std::string> ids;
    for (auto& [id, s] : store.list_sessions()) ids.push_back(id);
    // Newest first, with ties in byte order of the id: A and b share time 7 and uppercase sorts
    // first, then a comes before ab at time 1.
    EXPECT_EQ(ids, (std::vector<std::string>{"A", "b", "a", "ab"}));
}

// The listing shows exactly the sessions that load, with the members it shows, and
// leaves the message bodies out: damaged bodies still keep a session off the list.
TEST(SessionStore, ListingShowsWhatLoadsWithoutItsMessages) {
    axtest::TempDir tmp;
    const fs::path folder = tmp / "sessions";
    fs::create_directories(folder);
    // Left open after a comma, so that a row can finish the object with its own messages.
    const std::string head = R"({"cwd":"/w","roots":["/r"],"model":"m","title":"t","updated_at":3,)";
    // In the depth rows the object and the messages list count as two levels: 125 inner arrays
    // reach 127 and load, 127 reach 129 and do not. A member repeated inside a message also makes
    // the file unloadable.
    const std::pair<const char*, std::string> files[] = {
        {"ok", head + R"("messages":[{"role":"user","content":"a\nb"},{"role":"assistant","content":[{"type":"text","text":"\u00e9"}]}]})"},
        {"no-messages", R"({"cwd":"/w","model":"m","updated_at":9})"},
        {"null-title", R"({"cwd":"/w","model":"m","title":null,"updated_at":2,"messages":[]})"},
        {"repeated-in-body", head + R"("messages":[{"role":"user","role":"assistant"}]})"},
        {"repeated-deep", head + R"("messages":[{"a":[{"b":1,"b":2}]}]})"},
        {"body-not-a-list", head + R"("messages":{"role":"user"}})"},
        {"body-syntax", head + R"("messages":[{"role":"user",}]})"},
        {"body-bad-utf8", head + "\"messages\":[\"\xff\"]}"},
        {"body-too-deep", head + "\"messages\":[" + std::string(127, '[') + std::string(127, ']') + "]}"},
        {"body-deep-enough", head + "\"messages\":[" + std::string(125, '[') + std::string(125, ']') + "]}"},
        {"missing-model", R"({"cwd":"/w","updated_at":1,"messages":[]})"},
        {"bad-time", R"({"cwd":"/w","model":"m","updated_at":-1})"},
        {"trailing", head + R"("messages":[]} x)"},
        {"bom", "\xEF\xBB\xBF" + head + R"("messages":[]})"},
    };
    for (const auto& [id, text] : files) axtest::write_file(folder / (std::string(id) + ".json"), text);

    SessionStore store(folder);
    std::vector<std::string> expected;
    for (const auto& [id, text] : files)
        if (parse_stored_session(text)) expected.push_back(id);
    // Pins the outcome of the parser itself, since otherwise a parser and a listing that were
    // wrong in the same way would still agree.
    EXPECT_EQ(expected, (std::vector<std::string>{"ok", "no-messages", "null-title", "body-deep-enough"}));
    std::vector<std::string> listed;
    for (auto& [id, s] : store.list_sessions()) {
        listed.push_back(id);
        auto loaded = store.load_session(id);
        ASSERT_TRUE(loaded && *loaded) << id;
        const StoredSession& full = **loaded;
        EXPECT_EQ(s.cwd, full.cwd);
        EXPECT_EQ(s.roots, full.roots);
        EXPECT_EQ(s.model, full.model);
        EXPECT_EQ(s.title, full.title);
        EXPECT_EQ(s.updated_at, full.updated_at);
        EXPECT_TRUE(s.messages.empty()) << id;
    }
    // The listing goes by time and the table by its rows, so both are sorted before they are
    // compared.
    std::sort(expected.begin(), expected.end());
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, expected);
}

// A stored file past the decoder's limit is refused from its size, never read whole.
TEST(SessionStore, OversizedFilesAreNeverReadWhole) {
    axtest::TempDir tmp;
    const fs::path folder = tmp / "sessions";
    fs::create_directories(folder);
    {
        // The unnamed stream is closed at the end of this statement, so the brace is on disk
        // before the file is stretched.
        std::ofstream(folder / "huge.json") << "{";
        fs::resize_file(folder / "huge.json", std::uintmax_t{1} << 30);  // sparse: costs no disk
    }
    SessionStore store(folder);
    const long load_growth = test::peak_memory_growth([&] {
        auto r = store.load_session("huge");
        // A failed ASSERT leaves only the lambda, so the checks after the measurement still run.
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().chain_text(), "parsing " + (folder / "huge.json").string() +
                                              ": JSON text of 1073741824 bytes is larger than the limit of 67108864 bytes");
    });
    EXPECT_LT(load_growth, 16 << 20);
    // The listing passes over the huge file without an error, and is held to the same memory bound
    // as the load.
    const long list_growth = test::peak_memory_growth([&] { EXPECT_TRUE(store.list_sessions().empty()); });
    EXPECT_LT(list_growth, 16 << 20);
}

// Saving and reading agree on one bound: a save that would write more than a load
// takes is refused before anything is written, and the last file stays loadable. Run
// at a shrunk bound and at the default one (a session of 64 MiB).
TEST(SessionStore, ASaveNeverWritesWhatALoadRefuses) {
    axtest::TempDir tmp;
    axtest::EnvGuard env;
    for (const std::size_t bound : {std::size_t{4096}, std::size_t{64} << 20}) {
        // Leaving the variable unset selects the default, 64 << 20 = 67108864 bytes.
        env.set("VOREL_SESSION_MAX_BYTES", bound == 4096 ? std::optional<std::string>("4096") : std::nullopt);
        SessionStore store(tmp / std::to_string(bound));
        const fs::path file = store.folder() / "s.json";
        // A record whose file is exactly the bound, then one a byte over it.
        StoredSession s = minimal();
        s.messages.push_back(json{{"role", "user"}, {"content", ""}});
        // Measured with empty content, so it counts all the bytes around the text. Here that is
        // 105, so at the bound of 4096 the content gets 3991 letters, each one byte in the file.
        const std::size_t base = serialize_stored_session(s)->size();
        // Points into the record itself, so edits to it are what the next save writes. The
        // messages list must not grow while this reference is in use.
        std::string& content = s.messages[0]["content"].get_ref<std::string&>();
        const auto cpu_start = testsupport::thread_cpu_time();
        content.assign(bound - base, 'x');
        ASSERT_TRUE(store.save_session("s", s));
        EXPECT_EQ(fs::file_size(file), bound);
        // One more byte takes the file to bound + 1, the smallest size that must be refused.
        content += 'y';
        auto refused = store.save_session("s", s);
        ASSERT_FALSE(refused) << bound;
        // This kind of refusal can be told apart without matching its text.
        EXPECT_TRUE(is_oversized_save(refused.error()));
        EXPECT_EQ(refused.error().chain_text(),
                  fmt::format("the session's file would take {} bytes, over the limit of {} bytes (VOREL_SESSION_MAX_BYTES)",
                              bound + 1, bound));
        EXPECT_EQ(fs::file_size(file), bound);
        auto loaded = store.load_session("s");
        ASSERT_TRUE(loaded && *loaded) << (loaded ? "none" : loaded.error().chain_text());
        EXPECT_EQ((**loaded).messages.at(0)["content"].get_ref<const std::string&>().size(), bound - base);
        EXPECT_EQ(store.list_sessions().size(), 1u);
        // Only the session's own file: nothing of the refused save was left behind.
        EXPECT_EQ(std::distance(fs::directory_iterator(store.folder()), fs::directory_iterator()), 1);
        EXPECT_LT(testsupport::thread_cpu_time() - cpu_start, std::chrono::seconds(30)) << bound;
    }
}

TEST(SessionStore, OlderSnapshotNeverReplacesANewerOne) {
    axtest::TempDir tmp;
    SessionStore store(tmp / "sessions");
    // The two numbers are taken in this order, as declarators are evaluated from left to right,
    // and then used in reverse, as when a slow save arrives late. The late one reports success yet
    // leaves the newer record in place.
    auto first = store.next_snapshot_seq(), second = store.next_snapshot_seq();
    ASSERT_TRUE(store.save_session("s", minimal(2), second));
    ASSERT_TRUE(store.save_session("s", minimal(1), first));
    EXPECT_EQ((*store.load_session("s"))->updated_at, 2u);
}

// A writer killed at random moments never leaves a session file that does not parse.
TEST(SessionStore, SurvivesKillsDuringSaves) {
    axtest::TempDir tmp;
    const fs::path folder = tmp / "sessions";
    // The fixed seed repeats the same delays, though where a kill lands still depends on
    // scheduling.
    std::mt19937 rng(42);
    // The rounds share one folder, so whatever a killed writer leaves behind is still there for
    // the next one.
    for (int round = 0; round < 25; ++round) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        // The child never returns into the test runner: it saves until it is killed, or ends
        // through _exit, which skips the cleanup and the buffered output inherited from the
        // parent.
        if (pid == 0) {
            SessionStore store(folder);
            StoredSession s = minimal();
            for (std::uint64_t i = 0;; ++i) {
                s.updated_at = i;
                // The record grows by about 4 KiB each time, so later saves take longer and a kill
                // is more likely to land inside one.
                s.messages.push_back(json{{"role", "user"}, {"content", std::string(4096, 'x')}});
                if (!store.save_session("grow", s)) ::_exit(3);
            }
        }
        ::usleep(2000 + rng() % 20000);
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        // An exit with code 3 means a save failed before the kill, which must not pass for a
        // survived round.
        ASSERT_TRUE(WIFSIGNALED(status)) << "writer failed on its own";
        // The kill may come before the first save has created the folder.
        if (!fs::exists(folder)) continue;
        SessionStore store(folder);
        for (const auto& e : fs::directory_iterator(folder)) {
            // An interrupted save may leave other files behind; only those under a session's name
            // have to parse.
            if (e.path().extension() != ".json") continue;
            auto r = parse_stored_session(axtest::read_file(e.path()));
            ASSERT_TRUE(r) << e.path() << ": " << r.error().message();
        }
        // Such leftovers must not show up as sessions either.
        for (auto& [id, s] : store.list_sessions()) EXPECT_EQ(id, "grow");
    }
}

}  // namespace
