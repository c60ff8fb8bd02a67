// Stores against a real temporary folder: which names the page may use, what a store
// file may be, and that loading and saving stay bounded.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "framework/store.h"
#include "framework/store_names.h"
#include "support/temp_dir.h"
#include "support/thread_cpu.h"

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// Each test owns one folder, removed when the test's scope ends, even when a failed ASSERT returns
// early.
struct TempDir {
    fs::path path;
    TempDir() {
        path = testsupport::make_temp_dir("vorel-store-test");
    }
    ~TempDir() {
        // The error_code overload reports a failed removal without throwing, which matters because
        // an exception leaving a destructor ends the program.
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

// The stream is a temporary, closed at the end of the statement, so the text is in the file before
// the caller's next line reads it.
void write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace

TEST(PageStoreNames, OnlyListedPlainNames) {
    // The flag beside each name says whether the page may write that store; a name with false
    // still passes the check, but as read-only.
    const framework::PageStores allowed{{".setting.dat", true}, {".account.dat", false}};
    struct Case {
        std::string name;
        bool ok;
    } cases[] = {
        {".setting.dat", true},
        {".account.dat", true},
        {"", false},
        {"/etc/passwd", false},
        {"../../../.bashrc", false},
        {"..", false},
        {".", false},
        {"profiles/local/workspace.json", false},
        {"workspace.json", false},
        {".ssh/id_ed25519", false},
        {std::string(".setting.dat\0x", 14), false},
        {"other.dat", false},
    };
    // The name with a NUL inside is built with an explicit length of 14, so it reaches the check
    // whole; treated as a C string it would look like the allowed ".setting.dat".
    for (const auto& c : cases) {
        auto r = framework::check_page_store_name(allowed, c.name);
        EXPECT_EQ(r.has_value(), c.ok) << c.name;
    }
    EXPECT_TRUE(framework::check_page_store_name(allowed, ".setting.dat")->writable);
    EXPECT_FALSE(framework::check_page_store_name(allowed, ".account.dat")->writable);
    // The two refusals have different texts: a name that is a path is turned down for its form, a
    // plain file name for not being on the list.
    EXPECT_EQ(framework::check_page_store_name(allowed, "../x").error(),
              "store path \"../x\" is not a file name in the application-data folder");
    EXPECT_EQ(framework::check_page_store_name(allowed, "workspace.json").error(),
              "the page has no access to the store \"workspace.json\"");
}

TEST(StoreFile, WhatReadsAsAnEmptyStore) {
    TempDir t;
    write(t.path / "outside.json", R"({"secret":1})");
    write(t.path / "ok.dat", R"({"a":1})");
    fs::create_symlink(t.path / "outside.json", t.path / "link.dat");
    // Opening a FIFO for reading normally waits for a writer, and none ever comes here, so a
    // loader that simply opened it would hang.
    ASSERT_EQ(::mkfifo((t.path / "fifo.dat").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", t.path / "zero.dat");
    fs::create_directory(t.path / "dir.dat");
    write(t.path / "array.dat", "[1,2]");
    write(t.path / "broken.dat", "{\"a\":");
    write(t.path / "deep.dat", "{\"setting\":" + std::string(200, '[') + std::string(200, ']') + "}");
    // With the enclosing object, 126 arrays make 127 levels of nesting, which must still load.
    write(t.path / "deep-ok.dat", "{\"setting\":" + std::string(126, '[') + std::string(126, ']') + "}");
    write(t.path / "big.dat", "{\"a\":\"" + std::string(100, 'x') + "\"}");
    // The length 15 counts 7 bytes of JSON, the NUL and 7 more, so the second object really is in
    // the file; without it the literal would end at the NUL.
    write(t.path / "nul.dat", std::string("{\"a\":1}\0{\"b\":2}", 15));

    EXPECT_EQ(framework::load_store_file(t.path / "ok.dat"), ordered_json({{"a", 1}}));
    // This has to run before the limit drops to 64 bytes, since the file is 264 bytes long and
    // would then be refused for its size.
    EXPECT_FALSE(framework::load_store_file(t.path / "deep-ok.dat").empty());
    ::setenv("VOREL_STORE_MAX_BYTES", "64", 1);
    const auto start = std::chrono::steady_clock::now();
    // All of these must give an empty object, not an error. big.dat is 108 bytes of valid JSON, so
    // the limit of 64 is what turns it away.
    for (const char* name : {"missing.dat", "link.dat", "fifo.dat", "zero.dat", "dir.dat", "array.dat", "broken.dat",
                             "deep.dat", "big.dat", "nul.dat"})
        EXPECT_EQ(framework::load_store_file(t.path / name), ordered_json::object()) << name;
    // The FIFO never blocks the reader.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    ::unsetenv("VOREL_STORE_MAX_BYTES");
}

TEST(StoreFile, LoadingIsLinearAndKeepsTheDuplicateRule) {
    TempDir t;
    write(t.path / "dup.dat", R"({"a":1,"b":2,"a":3})");
    // The later value wins but the key keeps its first place: "a" becomes 3 and still comes before
    // "b". Comparing the dumped text checks the order too.
    EXPECT_EQ(framework::load_store_file(t.path / "dup.dat").dump(), R"({"a":3,"b":2})");

    std::string text = "{";
    const int n = 300000;
    for (int i = 0; i < n; ++i) text += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":0";
    text += "}";
    write(t.path / "many.dat", text);
    // Linear loading takes a fraction of a second of processor time, a quadratic one minutes.
    const auto start = testsupport::thread_cpu_time();
    auto loaded = framework::load_store_file(t.path / "many.dat");
    // Processor time of this thread is measured instead of elapsed time, so a busy machine does
    // not make the test fail.
    const auto took = testsupport::thread_cpu_time() - start;
    EXPECT_EQ(loaded.size(), static_cast<size_t>(n));
    EXPECT_LT(std::chrono::duration_cast<std::chrono::seconds>(took).count(), 10);
}

TEST(StoreFile, SavedTextIsLinearAndPrivate) {
    TempDir t;
    ordered_json deep = 0;
    // Each pass wraps the value in one more array, giving 120 levels around the 0.
    for (int i = 0; i < 120; ++i) deep = ordered_json::array({deep});
    ordered_json object = {{"setting", {{"id", "x"}}}, {"deep", deep}};
    const auto text = framework::store_text(object);
    EXPECT_EQ(text.substr(0, 30), "{\n  \"setting\": {\"id\":\"x\"},\n  \"");
    // The nested value alone takes 241 characters, 120 brackets each way and the 0, which leaves
    // fewer than 59 for everything else.
    EXPECT_LT(text.size(), 300u);  // compact values: no indentation per level
    EXPECT_EQ(framework::store_text(ordered_json::object()), "{}");

    // An existing secret store that was world-readable ends up 0600 after a save.
    write(t.path / ".account.dat", R"({"access_token":"old"})");
    // The mode is set explicitly because the one given at creation depends on the umask of the
    // process running the test.
    ASSERT_EQ(::chmod((t.path / ".account.dat").c_str(), 0644), 0);
    auto store = std::make_shared<framework::Store>(t.path / ".account.dat");
    store->set("access_token", "new");
    ASSERT_TRUE(store->save());
    struct stat st {};
    ASSERT_EQ(::stat((t.path / ".account.dat").c_str(), &st), 0);
    // The mask drops the file type bits and keeps the permission bits along with setuid, setgid
    // and sticky, so none of those may be set either.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(json::parse(read(t.path / ".account.dat")), json({{"access_token", "new"}}));
}

TEST(StoreFile, SetRefusesWhatCouldNotBeLoadedAgain) {
    TempDir t;
    auto store = std::make_shared<framework::Store>(t.path / "s.dat");
    json deep = 0;
    for (int i = 0; i < 200; ++i) deep = json::array({deep});
    EXPECT_FALSE(store->set_checked("deep", deep));
    // This call's result is not checked, so the refusal is seen by asking for the key afterwards.
    store->set("deeper", deep);  // an in-process caller is held to the same rule
    EXPECT_FALSE(store->has("deeper"));
    ::setenv("VOREL_STORE_MAX_BYTES", "100", 1);
    // The limit applies when a value is set, not only on saving: 200 characters cannot fit in 100
    // bytes. The small value after it is still accepted.
    EXPECT_FALSE(store->set_checked("big", std::string(200, 'x')));
    EXPECT_TRUE(store->set_checked("small", "x"));
    // A save that would pass the limit (lowered since) leaves the old file in place.
    ::setenv("VOREL_STORE_MAX_BYTES", "1000", 1);
    // The same value fits once the limit is 1000, so the store holds more than 100 bytes when the
    // limit drops again. This relies on the limit being read anew for each call.
    EXPECT_TRUE(store->set_checked("big", std::string(200, 'x')));
    ::setenv("VOREL_STORE_MAX_BYTES", "100", 1);
    // Written behind the store's back, this text differs from what the store holds, so any write
    // by the failed save would show.
    write(t.path / "s.dat", R"({"kept":true})");
    EXPECT_FALSE(store->save());
    EXPECT_EQ(read(t.path / "s.dat"), R"({"kept":true})");
    ::unsetenv("VOREL_STORE_MAX_BYTES");
    EXPECT_FALSE(store->has("deep"));
}

TEST(StoreFile, SavingChangesWritesOnlyWhatTheFileLacks) {
    // An autosave that waited behind an explicit save of the same change must not
    // write the file again: whoever removed it since would find it back.
    TempDir t;
    const auto file = t.path / ".account.dat";
    auto store = std::make_shared<framework::Store>(file);
    store->set("access_token", "a");
    ASSERT_TRUE(store->save());
    // With the file gone, a needless write becomes visible, because it would create the file
    // again.
    fs::remove(file);
    // Having nothing to write counts as success, so the result alone does not tell whether a file
    // was written.
    ASSERT_TRUE(store->save_changes());
    EXPECT_FALSE(fs::exists(file));

    // A new value makes the store differ from what was last saved, so the same call now writes,
    // even though the file is missing.
    store->set("access_token", "b");
    ASSERT_TRUE(store->save_changes());
    EXPECT_EQ(json::parse(read(file)), json({{"access_token", "b"}}));
    // An explicit save always writes.
    fs::remove(file);
    // Nothing has changed since the last write, which is the case where save and save_changes
    // differ.
    ASSERT_TRUE(store->save());
    EXPECT_EQ(json::parse(read(file)), json({{"access_token", "b"}}));
}
