/*
 * Checks the settings record and the account token on their way between callers and the files
 * .setting.dat and .account.dat in the data directory. Settings go through commands, while the
 * token tests call the account functions on the fixture's app. A test that needs an existing file
 * writes it before building the fixture, since set-up runs in the constructor unless `false` is
 * passed.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "account/account_store.h"
#include "app/setting.h"
#include "app_fixture.h"
#include "util/uuid.h"

namespace {

using nlohmann::json;

TEST(Setting, FirstStartWritesAFreshRecordThatGetSettingAnswers) {
    test::AppFixture f;
    // The raw text is taken because a parsed object no longer shows the order in which its members
    // were written.
    auto text = f.call_text("get_setting");
    EXPECT_NE(text.find(R"(,"haptic_feedback":true,"ssh_key":null}})"), std::string::npos) << text;
    EXPECT_EQ(text.rfind(R"({"ok":{"id":")", 0), 0u) << text;
    auto s = nlohmann::json::parse(text)["ok"];
    EXPECT_TRUE(util::Uuid::parse(s["id"].get<std::string>()).has_value());
    // 36 characters is the hyphenated form: 32 hex digits and 4 hyphens.
    EXPECT_EQ(s["id"].get<std::string>().size(), 36u);
    EXPECT_EQ(s["haptic_feedback"], true);
    EXPECT_TRUE(s["ssh_key"].is_null());
    // The automatic save writes the file, owner-only (soon; a loaded machine may take longer).
    auto file = f.home().data_dir() / ".setting.dat";
    // Polls for up to 100 x 50 ms, about five seconds, and goes on as soon as the file appears.
    for (int i = 0; i < 100 && !std::filesystem::exists(file); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(std::filesystem::exists(file));
    EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST(Setting, AnswersTheKeyFileInsteadOfTheStoredKey) {
    test::AppFixture f;
    auto stored = json{{"id", "0c9d9d3e-0000-4000-8000-000000000001"}, {"haptic_feedback", false}, {"ssh_key", "old"}};
    EXPECT_EQ(f.call("update_setting", json{{"storedSetting", stored}}), json({{"ok", stored}}));
    // The stored "old" is not answered: with no key file on disk the key is null, even though
    // update_setting has just echoed it.
    EXPECT_TRUE(f.call("get_setting")["ok"]["ssh_key"].is_null());
    std::filesystem::create_directories(f.home().data_dir() / ".ssh");
    std::ofstream(f.home().data_dir() / ".ssh" / "id_ed25519.pub") << "ssh-ed25519 AAAA new\n";
    // The file is read at the time of the call, so a key added while the app runs shows up, with
    // its final newline kept.
    EXPECT_EQ(f.call("get_setting")["ok"]["ssh_key"], "ssh-ed25519 AAAA new\n");
    EXPECT_EQ(f.call("get_setting")["ok"]["haptic_feedback"], false);
}

TEST(Setting, UnreadableRecordsAreReplacedAtStartAndReportedByGetSetting) {
    struct Case {
        const char* file;
        bool kept;
    };
    // `kept` tells whether the id "abc" survives set-up. The list form is accepted by position,
    // and an unknown member or an absent ssh_key does no harm. A missing haptic_feedback or a file
    // of another shape costs the whole record, and a fresh one with a new id takes its place.
    const Case cases[] = {
        {R"({"setting":{"id":"a","ssh_key":null}})", false},
        {R"({"setting":["abc", true, null], "environment":"Dev"})", true},
        {R"({"setting":{"id":"abc","haptic_feedback":true,"extra":1}})", true},
        {R"(not json at all)", false},
        {R"([1,2,3])", false},
    };
    for (const auto& c : cases) {
        test::TempHome home;
        std::filesystem::create_directories(home.data_dir());
        std::ofstream(home.data_dir() / ".setting.dat") << c.file;
        test::AppFixture f(true, &home);  // runs set-up with this file in place
        auto r = f.call("get_setting");
        ASSERT_TRUE(r.contains("ok")) << c.file << " " << r;
        EXPECT_EQ(r["ok"]["id"] == "abc", c.kept) << c.file;
    }
    // Without set-up the reason is reported as is.
    test::TempHome home;
    std::filesystem::create_directories(home.data_dir());
    std::ofstream(home.data_dir() / ".setting.dat") << R"({"setting":{"id":"a"}})";
    // With set-up left out, nothing replaces the bad record, so get_setting meets it and gives the
    // decoder's reason.
    test::AppFixture f(false, &home);
    EXPECT_EQ(f.call("get_setting"), json({{"err", {{"FailedToGetStore", "missing field `haptic_feedback`"}}}}));
}

TEST(AccountStore, StoresReadsAndRemovesTheToken) {
    test::AppFixture f;
    EXPECT_FALSE(account::read_token(*f.app));
    account::store_token(*f.app, "first");
    account::store_token(*f.app, "second");
    EXPECT_EQ(account::read_token(*f.app), "second");
    std::ifstream in(f.home().data_dir() / ".account.dat");
    // The whole file is compared, so the second token must have replaced the first.
    EXPECT_EQ(json::parse(in), json({{"access_token", "second"}}));
    account::remove_token(*f.app);
    account::remove_token(*f.app);  // nothing stored: still saves, never fails
    EXPECT_FALSE(account::read_token(*f.app));
    std::ifstream again(f.home().data_dir() / ".account.dat");
    // Removing the token leaves a file with an empty object rather than deleting the file.
    EXPECT_EQ(json::parse(again), json::object());
}

TEST(AccountStore, AnExistingWorldReadableFileBecomesPrivate) {
    test::TempHome home;
    std::filesystem::create_directories(home.data_dir());
    const auto file = home.data_dir() / ".account.dat";
    std::ofstream(file) << R"({"access_token": "old"})";
    // Writing to an existing file does not change its mode, so asking for 0600 only at creation
    // would leave this one at 0644.
    std::filesystem::permissions(file, std::filesystem::perms(0644));
    test::AppFixture f(true, &home);
    account::store_token(*f.app, "new");
    EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all, std::filesystem::perms(0600));
}

TEST(AccountStore, OnlyAStringCountsAsAToken) {
    test::TempHome home;
    std::filesystem::create_directories(home.data_dir());
    std::ofstream(home.data_dir() / ".account.dat") << R"({"access_token": 42})";
    test::AppFixture f(true, &home);
    // The number 42 is not turned into "42"; it reads as no token at all.
    EXPECT_FALSE(account::read_token(*f.app));
}

}  // namespace
