/*
 * Pins the two outward forms of CommandError: the JSON text from to_json and the sentence from
 * display. A table of factory calls with both expected strings covers the variants, then two tests
 * parse the JSON to check its shape and push a broken text through it. A variant that carries a
 * text becomes an object keyed by the variant's name, and one that carries none becomes a bare
 * JSON string.
 */
#include "command/command_error.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <vector>

namespace {

using command::CommandError;

TEST(CommandError, EveryVariantSerialisesAndDisplays) {
    struct Case {
        CommandError error;
        std::string json;
        std::string display;
    };
    // The JSON key and the shown wording are independent: ssh has the key SshError but shows "SSH
    // Error", and workspace shows its text with no prefix at all.
    const std::vector<Case> cases = {
        {CommandError::failed_to_get_app_data_dir(), R"("FailedToGetAppDataDir")", "Failed to get app data directory"},
        {CommandError::failed_to_create_directory("/a b"), R"({"FailedToCreateDirectory":"/a b"})",
         "Failed to create directory: /a b"},
        {CommandError::git("Nothing to commit."), R"({"GitError":"Nothing to commit."})", "GitError: Nothing to commit."},
        {CommandError::invalid_runner(), R"("InvalidRunner")", "Invalid runner"},
        {CommandError::ssh("bad key"), R"({"SshError":"bad key"})", "SSH Error: bad key"},
        {CommandError::failed_to_get_store("Setting not found"), R"({"FailedToGetStore":"Setting not found"})",
         "Failed to get store: Setting not found"},
        {CommandError::invalid_name("a/b"), R"({"InvalidName":"a/b"})", "Invalid name: a/b"},
        {CommandError::no_profile(), R"("NoProfile")", "No workspace is open yet"},
        {CommandError::repo_not_found("shop"), R"({"RepoNotFound":"shop"})", "No repository shop in this workspace"},
        {CommandError::repo_missing("shop"), R"({"RepoMissing":"shop"})", "shop is missing from disk"},
        {CommandError::outside_workspace("C:/x"), R"({"OutsideWorkspace":"C:/x"})",
         "C:/x is outside the current repository"},
        {CommandError::workspace("The folder is gone."), R"({"Workspace":"The folder is gone."})",
         "The folder is gone."},
        // An empty text still makes a one-member object, and displays as nothing.
        {CommandError::workspace(""), R"({"Workspace":""})", ""},
        // Texts go in unchanged, braces and quotes included.
        {CommandError::repo_not_found("a{}\"b"), R"({"RepoNotFound":"a{}\"b"})", "No repository a{}\"b in this workspace"},
    };
    for (const auto& c : cases) {
        // The display text is streamed so that a failure names the row it came from.
        EXPECT_EQ(c.error.to_json(), c.json) << c.display;
        EXPECT_EQ(c.error.display(), c.display);
    }
}

TEST(CommandError, GitErrorStaysOnOneLineAndUnitVariantsAreBareStrings) {
    auto git = CommandError::git("Nothing to commit.");
    EXPECT_EQ(git.display().find('\n'), std::string::npos);
    auto parsed = nlohmann::json::parse(git.to_json());
    ASSERT_TRUE(parsed.is_object());
    ASSERT_EQ(parsed.size(), 1u);
    EXPECT_EQ(parsed["GitError"], "Nothing to commit.");

    auto no_profile = nlohmann::json::parse(CommandError::no_profile().to_json());
    EXPECT_TRUE(no_profile.is_string());
    EXPECT_EQ(no_profile, "NoProfile");
}

TEST(CommandError, InvalidUtf8TextSerialisesWithoutThrowing) {
    // The byte 0xFF can't occur in UTF-8, so to_json has to replace it: it comes out as EF BF BD,
    // which is U+FFFD, and the text before it stays.
    auto e = CommandError::outside_workspace(std::string("/tmp/\xff"));
    std::string out;
    EXPECT_NO_THROW(out = e.to_json());
    EXPECT_EQ(out, "{\"OutsideWorkspace\":\"/tmp/\xef\xbf\xbd\"}");
}

}  // namespace
