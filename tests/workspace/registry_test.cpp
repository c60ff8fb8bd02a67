/*
 * Pins the exact bytes of workspace.json and what loading and saving do when something fails.
 * Loading gives back a registry even if the file cannot be read, and the save that follows must
 * then keep the old file aside, so the two are tested as a pair. The decoder is also fed text
 * directly, to check what it refuses and with which message. The remaining tests cover timestamps,
 * new entries and the view built from an entry, whose JSON is compact where the file is indented.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>

#include "workspace/registry.h"
#include "workspace/test_support.h"
#include "util/run_unprivileged.h"
#include "util/rfc3339.h"

using namespace workspace;
using testsupport::read_text;
using testsupport::TempDir;
using testsupport::write_text;

namespace {

// One managed entry with a remote and one linked entry without, so both shapes of location and
// remote are written. The texts hold a quote, a tab, a control byte, backslashes and non-ASCII
// letters to exercise the escaping. Must match kSampleBytes: a change to one needs the same change
// to the other.
Registry sample() {
    Registry r;
    r.repos.push_back(WorkspaceRepo{"0b7c6f9e-1d2a-4c3b-8e5f-6a7b8c9d0e1f", "My \"App\"", Location::managed("my-app"),
                                    Remote{"git.example.com", "team/app", "https://git.example.com/team/app"},
                                    "2024-05-01T10:00:00.5+00:00", "2024-05-02T11:30:00+00:00"});
    r.repos.push_back(WorkspaceRepo{"id-2", "Caf\xC3\xA9\t\x01", Location::linked("C:\\work\\caf\xC3\xA9"), std::nullopt,
                                    "2024-05-03T00:00:00+00:00", "2024-05-03T00:00:00+00:00"});
    return r;
}

constexpr const char* kSampleBytes =
    "{\n"
    "  \"repos\": [\n"
    "    {\n"
    "      \"id\": \"0b7c6f9e-1d2a-4c3b-8e5f-6a7b8c9d0e1f\",\n"
    "      \"name\": \"My \\\"App\\\"\",\n"
    "      \"location\": {\n"
    "        \"kind\": \"managed\",\n"
    "        \"slug\": \"my-app\"\n"
    "      },\n"
    "      \"remote\": {\n"
    "        \"host\": \"git.example.com\",\n"
    "        \"full_name\": \"team/app\",\n"
    "        \"web_url\": \"https://git.example.com/team/app\"\n"
    "      },\n"
    "      \"added_at\": \"2024-05-01T10:00:00.5+00:00\",\n"
    "      \"last_opened_at\": \"2024-05-02T11:30:00+00:00\"\n"
    "    },\n"
    "    {\n"
    "      \"id\": \"id-2\",\n"
    "      \"name\": \"Caf\xC3\xA9\\t\\u0001\",\n"
    "      \"location\": {\n"
    "        \"kind\": \"linked\",\n"
    "        \"path\": \"C:\\\\work\\\\caf\xC3\xA9\",\n"
    "        \"bookmark\": null\n"
    "      },\n"
    "      \"remote\": null,\n"
    "      \"added_at\": \"2024-05-03T00:00:00+00:00\",\n"
    "      \"last_opened_at\": \"2024-05-03T00:00:00+00:00\"\n"
    "    }\n"
    "  ]\n"
    "}";

}  // namespace

TEST(RegistryFile, EmptyRegistryIsSeventeenBytes) {
    TempDir t;
    auto dir = t / "profiles" / "local";  // parents are created by the save
    ASSERT_TRUE(save_workspace_file(dir, Registry{}));
    EXPECT_EQ(read_text(dir / "workspace.json"), "{\n  \"repos\": []\n}");
    // Two bytes for the opening brace and its newline, fourteen for the repos line with its
    // newline, one for the closing brace: the file does not end in a newline.
    EXPECT_EQ(read_text(dir / "workspace.json").size(), 17u);
}

TEST(RegistryFile, GoldenBytes) {
    TempDir t;
    ASSERT_TRUE(save_workspace_file(t.path(), sample()));
    EXPECT_EQ(read_text(t / "workspace.json"), kSampleBytes);
    // The byte comparison pins the writer and this pins the reader. A round trip alone would miss
    // a mistake that both share.
    EXPECT_EQ(load_registry(t.path()), sample());
}

TEST(RegistryFile, ReadingNormalisesOnNextSave) {
    TempDir t;
    // Keys in another order, unknown keys, remote and bookmark absent.
    write_text(t / "workspace.json", R"({"extra": 1, "repos": [
      {"last_opened_at": "b", "added_at": "a", "future": {"x": [1]},
       "location": {"path": "/p", "kind": "linked", "other": true}, "name": "n", "id": "i"},
      {"id": "j", "name": "m", "location": {"slug": "s", "kind": "managed"}, "remote": null,
       "added_at": "a", "last_opened_at": "b"}]})");
    // Unknown keys are skipped at every level used here: the top, an entry and a location. They
    // are not kept, so the next save drops them.
    Registry r = load_registry(t.path());
    ASSERT_EQ(r.repos.size(), 2u);
    ASSERT_TRUE(save_workspace_file(t.path(), r));
    EXPECT_EQ(read_text(t / "workspace.json"),
              "{\n  \"repos\": [\n    {\n      \"id\": \"i\",\n      \"name\": \"n\",\n      \"location\": {\n"
              "        \"kind\": \"linked\",\n        \"path\": \"/p\",\n        \"bookmark\": null\n      },\n"
              "      \"remote\": null,\n      \"added_at\": \"a\",\n      \"last_opened_at\": \"b\"\n    },\n"
              "    {\n      \"id\": \"j\",\n      \"name\": \"m\",\n      \"location\": {\n"
              "        \"kind\": \"managed\",\n        \"slug\": \"s\"\n      },\n      \"remote\": null,\n"
              "      \"added_at\": \"a\",\n      \"last_opened_at\": \"b\"\n    }\n  ]\n}");
}

TEST(RegistryFile, MissingReposKeyIsEmpty) {
    // Only the list itself may be left out. Within an entry every field but the remote and the
    // bookmark is required, as StrictRefusals shows.
    EXPECT_EQ(decode_registry("{}").value(), Registry{});
    EXPECT_EQ(decode_registry(" \r\n\t{\"repos\": []}\n").value(), Registry{});
}

TEST(RegistryFile, StrictRefusals) {
    // Ends the entry's object, so a case that uses it only has to close the array and the outer
    // object with "]}".
    const std::string entry_tail = R"("added_at": "a", "last_opened_at": "b"})";
    struct Case {
        const char* why;
        std::string text;
        // Empty where the wording is not pinned. An empty start matches any message, so those
        // cases check only that the text is refused with a position.
        std::string message_start;
    } cases[] = {
        {"no last_opened_at",
         R"({"repos": [{"id": "i", "name": "n", "location": {"kind": "managed", "slug": "s"}, "added_at": "a"}]})",
         "missing field `last_opened_at`"},
        {"no id", R"({"repos": [{"name": "n", "location": {"kind": "managed", "slug": "s"}, )" + entry_tail + "]}",
         "missing field `id`"},
        {"no name", R"({"repos": [{"id": "i", "location": {"kind": "managed", "slug": "s"}, )" + entry_tail + "]}",
         "missing field `name`"},
        {"no location", R"({"repos": [{"id": "i", "name": "n", )" + entry_tail + "]}", "missing field `location`"},
        {"no added_at",
         R"({"repos": [{"id": "i", "name": "n", "location": {"kind": "managed", "slug": "s"}, "last_opened_at": "b"}]})",
         "missing field `added_at`"},
        {"capital kind", R"({"repos": [{"id": "i", "name": "n", "location": {"kind": "Managed", "slug": "s"}, )" +
                             entry_tail + "]}",
         "unknown variant `Managed`, expected `managed` or `linked`"},
        {"no kind", R"({"repos": [{"id": "i", "name": "n", "location": {"slug": "s"}, )" + entry_tail + "]}",
         "missing field `kind`"},
        {"managed without slug", R"({"repos": [{"id": "i", "name": "n", "location": {"kind": "managed"}, )" +
                                     entry_tail + "]}",
         "missing field `slug`"},
        {"linked without path", R"({"repos": [{"id": "i", "name": "n", "location": {"kind": "linked"}, )" +
                                    entry_tail + "]}",
         "missing field `path`"},
        {"remote without web_url", R"({"repos": [{"id": "i", "name": "n", "location": {"kind": "managed", "slug": "s"},
           "remote": {"host": "h", "full_name": "f"}, )" + entry_tail + "]}",
         "missing field `web_url`"},
        {"second repos key", R"({"repos": [], "repos": []})", "duplicate field `repos`"},
        {"duplicate in entry", R"({"repos": [{"id": "i", "id": "j", "name": "n",
           "location": {"kind": "managed", "slug": "s"}, )" + entry_tail + "]}",
         "duplicate field `id`"},
        {"id not a string", R"({"repos": [{"id": 5, "name": "n", "location": {"kind": "managed", "slug": "s"}, )" +
                                entry_tail + "]}",
         "invalid type: integer `5`, expected a string"},
        {"null name", R"({"repos": [{"id": "i", "name": null, "location": {"kind": "managed", "slug": "s"}, )" +
                          entry_tail + "]}",
         "invalid type: null, expected a string"},
        {"repos not an array", R"({"repos": {}})", "invalid type: map, expected a sequence"},
        {"byte-order mark", "\xEF\xBB\xBF{\"repos\": []}", ""},
        {"trailing text", R"({"repos": []} x)", ""},
        {"invalid UTF-8", "{\"repos\": [], \"x\": \"\xFF\"}", ""},
        {"not JSON", "", ""},
    };
    for (const auto& c : cases) {
        auto r = decode_registry(c.text);
        ASSERT_FALSE(r) << c.why;
        // rfind from position 0 can match only at the start, which makes it a starts-with test.
        EXPECT_EQ(r.error().rfind(c.message_start, 0), 0u) << c.why << ": " << r.error();
        // Refusals from text carry their position.
        EXPECT_NE(r.error().find(" at line "), std::string::npos) << c.why << ": " << r.error();
    }
}

TEST(RegistryFile, UnreadableRegistryIsKeptAsideBeforeASave) {
    TempDir t;
    // Stands for a file cut off in the middle. Loading it gives an empty registry, and a save of
    // that would wipe out the user's list if the old file were not moved away first.
    write_text(t / "workspace.json", "{\"repos\": [oops");
    EXPECT_EQ(load_registry(t.path()), Registry{});
    Registry r;
    r.repos.push_back(new_workspace_repo("n", Location::managed("s"), std::nullopt));
    ASSERT_TRUE(save_workspace_file(t.path(), r));
    EXPECT_EQ(load_registry(t.path()), r);
    int kept = 0;
    for (const auto& e : std::filesystem::directory_iterator(t.path()))
        if (e.path().filename().string().rfind("workspace.json.unreadable-", 0) == 0) {
            ++kept;
            // The copy holds the broken text byte for byte, so it can still be repaired by hand.
            EXPECT_EQ(read_text(e.path()), "{\"repos\": [oops");
        }
    EXPECT_EQ(kept, 1);
    // A readable registry is simply replaced.
    ASSERT_TRUE(save_workspace_file(t.path(), Registry{}));
    kept = 0;
    for (const auto& e : std::filesystem::directory_iterator(t.path()))
        kept += e.path().filename().string().rfind("workspace.json.unreadable-", 0) == 0;
    // Still only the copy from the first save. The load after that save succeeded, so the second
    // one had nothing to keep.
    EXPECT_EQ(kept, 1);
}

// The load's own outcome decides: a read that failed once (here: no access, given back
// before the save) must not let the short list it gave replace the good file.
TEST(RegistryFile, AReadFailureThatPassesNeverReplacesTheFile) {
    TempDir t;
    ::chmod(t.path().c_str(), 0755);
    ASSERT_TRUE(save_workspace_file(t.path(), sample()));
    // The body below changes the file's mode and replaces the file, which needs ownership of the
    // file and write access to the folder.
    testsupport::give_to_unprivileged(t.path());
    const auto file = t / "workspace.json";
    // Mode 0 does not stop root from reading, so the load would not fail in a privileged run. The
    // lambda reports its outcome as one string, which is checked outside it.
    auto answer = testsupport::run_unprivileged([&] {
        testsupport::LogCapture log;
        ::chmod(file.c_str(), 0);
        // Fails for lack of access and gives an empty registry, although the file on disk is whole
        // and has two entries.
        Registry r = load_registry(t.path());
        ::chmod(file.c_str(), 0644);
        r.repos.push_back(new_workspace_repo("n", Location::managed("s"), std::nullopt));
        // By now the file can be read again. A save that judged the file afresh would find it good
        // and overwrite it, so the failure has to be remembered from the load.
        std::string out = save_workspace_file(t.path(), r) ? "saved" : "failed";
        if (log.contains("vorel_lib::workspace: Kept the unreadable workspace file as ")) out += ", warned";
        return out + ", " + std::to_string(r.repos.size());
    });
    // The count is 1 and not 3: the load gave no entries and the new one was added to that.
    EXPECT_EQ(answer, "saved, warned, 1");
    int kept = 0;
    for (const auto& e : std::filesystem::directory_iterator(t.path()))
        if (e.path().filename().string().rfind("workspace.json.unreadable-", 0) == 0) {
            ++kept;
            // The copy is the complete good file, so the two entries that the failed load hid are
            // not lost.
            EXPECT_EQ(read_text(e.path()), kSampleBytes);
        }
    EXPECT_EQ(kept, 1);
    EXPECT_EQ(load_registry(t.path()).repos.size(), 1u);
}

TEST(RegistryFile, FailedSaveKeepsTheOldFile) {
    TempDir t;
    ASSERT_TRUE(save_workspace_file(t.path(), sample()));
    // Declared outside the block because the limit has to end before the checks below, while the
    // result must outlive it.
    util::Expected<void, command::CommandError> r;
    {
        // Even the empty registry needs 17 bytes, so a limit of 8 makes the write itself fail.
        testsupport::FileSizeLimit limit(8);
        r = save_workspace_file(t.path(), Registry{});
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), command::CommandError::Kind::Workspace);
    EXPECT_EQ(r.error().text().rfind("Couldn't save the workspace: ", 0), 0u);
    // 27 is EFBIG on Linux, the error for a write beyond the file size limit.
    EXPECT_NE(r.error().text().find("(os error 27)"), std::string::npos) << r.error().text();
    // The old text is whole, which it would not be if the save wrote over the file in place.
    EXPECT_EQ(read_text(t / "workspace.json"), kSampleBytes);
    // No temporary file is left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(t.path()), std::filesystem::directory_iterator()), 1);
}

TEST(RegistryFile, SaveFailsWhenTheFolderCannotBeMade) {
    TempDir t;
    write_text(t / "file", "x");
    // The parent is a regular file, so no folder can be made beneath it, whatever the permissions.
    // The 20 expected below is ENOTDIR.
    auto r = save_workspace_file(t / "file" / "profile", Registry{});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text().rfind("Couldn't save the workspace: ", 0), 0u);
    EXPECT_NE(r.error().text().find("(os error 20)"), std::string::npos) << r.error().text();
}

// The fraction has 0, 3, 6 or 9 digits, the shortest of these that loses nothing. 123456
// microseconds fit in six digits, but 123456700 nanoseconds are no whole number of microseconds
// and so take all nine, trailing zeros included.
TEST(Timestamps, FractionDigits) {
    using namespace std::chrono;
    const auto base = sys_days{year{2024} / 5 / 1} + hours{10};
    struct Case {
        nanoseconds sub;
        const char* text;
    } cases[] = {
        {nanoseconds{0}, "2024-05-01T10:00:00+00:00"},
        {milliseconds{500}, "2024-05-01T10:00:00.500+00:00"},
        {microseconds{123456}, "2024-05-01T10:00:00.123456+00:00"},
        {nanoseconds{123456700}, "2024-05-01T10:00:00.123456700+00:00"},
        {nanoseconds{1}, "2024-05-01T10:00:00.000000001+00:00"},
    };
    // The cast brings the sum to the clock's own duration. The last two rows need a clock type
    // that counts nanoseconds, as in libstdc++; a coarser one would cut their final digits.
    for (const auto& c : cases)
        EXPECT_EQ(registry_time(util::Timestamp::from(time_point_cast<system_clock::duration>(base + c.sub))), c.text);
}

TEST(NewWorkspaceRepo, IdAndTimes) {
    auto a = new_workspace_repo("n", Location::managed("s"), std::nullopt);
    auto b = new_workspace_repo("n", Location::managed("s"), std::nullopt);
    EXPECT_NE(a.id, b.id);
    ASSERT_EQ(a.id.size(), 36u);
    // A UUID's text form has groups of 8, 4, 4, 4 and 12 digits, which puts the hyphens at these
    // indexes.
    for (size_t i : {8u, 13u, 18u, 23u}) EXPECT_EQ(a.id[i], '-');
    // Index 14 is the version digit, 4 for a random UUID. Index 19, checked next, carries the
    // variant and can only be 8, 9, a or b.
    EXPECT_EQ(a.id[14], '4');
    EXPECT_NE(std::string("89ab").find(a.id[19]), std::string::npos);
    // Lowercase matters because ids are looked up exactly as written: opening by the same id in
    // capitals finds nothing.
    for (char c : a.id) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == '-');
    // Equal times mean that a new entry counts as opened at the moment it was added, which gives
    // it a place in the list order at once.
    EXPECT_EQ(a.added_at, a.last_opened_at);
    EXPECT_EQ(a.added_at.substr(a.added_at.size() - 6), "+00:00");
}

TEST(EntryView, MissingAndLinks) {
    TempDir t;
    std::filesystem::create_directories(t / "repos" / "here");
    std::filesystem::create_directories(t / "real");
    std::filesystem::create_symlink(t / "real", t / "link");
    write_text(t / "file", "x");
    auto view = [&](Location loc) { return entry_view(t.path(), new_workspace_repo("n", std::move(loc), {})); };
    EXPECT_FALSE(view(Location::managed("here")).missing);
    EXPECT_TRUE(view(Location::managed("gone")).missing);
    // A link to a folder counts as present because the link is followed. The plain file below
    // counts as missing although it exists, since a project has to be a folder.
    EXPECT_FALSE(view(Location::linked((t / "link").string())).missing);
    EXPECT_TRUE(view(Location::linked((t / "file").string())).missing);
    EXPECT_TRUE(view(Location::linked((t / "nothing").string())).missing);
    EXPECT_EQ(view(Location::managed("here")).path, (t / "repos" / "here").string());
    // Ill-formed bytes of a path become U+FFFD in the view's text.
    EXPECT_EQ(view(Location::linked("/x/\xFF")).path, "/x/\xEF\xBF\xBD");
}

TEST(EntryView, BookmarkIsLoggedAndIgnored) {
    testsupport::LogCapture log;
    TempDir t;
    // The second argument is the bookmark. The entry still resolves by its stored path, and the
    // bookmark leads to no more than a log line.
    auto e = new_workspace_repo("Proj", Location::linked("/some/where", std::string("bm")), {});
    EXPECT_EQ(resolve_repo_path(t.path(), e), std::filesystem::path("/some/where"));
    EXPECT_TRUE(log.contains(
        "vorel_lib::workspace: Couldn't resolve the bookmark of Proj: Bookmarks are not used on this platform"));
}

TEST(EntryView, JsonForm) {
    // The same entry as in the golden file, so the two forms can be compared: equal keys and
    // order, but no spaces or line breaks.
    WorkspaceEntryView v{sample().repos[1], "/p", true};
    EXPECT_EQ(to_json(v),
              "{\"repo\":{\"id\":\"id-2\",\"name\":\"Caf\xC3\xA9\\t\\u0001\",\"location\":{\"kind\":\"linked\","
              "\"path\":\"C:\\\\work\\\\caf\xC3\xA9\",\"bookmark\":null},\"remote\":null,"
              "\"added_at\":\"2024-05-03T00:00:00+00:00\",\"last_opened_at\":\"2024-05-03T00:00:00+00:00\"},"
              "\"path\":\"/p\",\"missing\":true}");
    // No entry is written as null and an empty list as [], so a reader can tell the two apart.
    EXPECT_EQ(to_json(std::optional<WorkspaceEntryView>{}), "null");
    EXPECT_EQ(to_json(std::vector<WorkspaceEntryView>{}), "[]");
}
