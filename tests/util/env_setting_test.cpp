/*
 * Checks how settings are read from text and from the environment. The parsers are tried first on
 * a table of spellings, each read as seconds, as milliseconds and as a count. Then the lookups by
 * variable name are driven through one sequence of environment changes, with a log observer
 * collecting the warnings. That sequence depends on its order, since each step builds on the
 * variables left by the one before. The last test turns durations back into text.
 */
#include "util/env_setting.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "log/log.h"

namespace {

using std::chrono::milliseconds;

// An empty optional means the text must be refused for that reading.
struct Case {
    const char* text;
    std::optional<long long> seconds_ms;  // read as seconds
    std::optional<long long> ms;          // read as milliseconds
    std::optional<long long> whole;       // read as a count
};

TEST(EnvSetting, OneRuleForEveryNumber) {
    const Case cases[] = {
        {"250", 250'000, 250, 250},
        {"1.5", 1'500, 2, std::nullopt},          // a fraction of a millisecond rounds up
        {"0.3", 300, 1, std::nullopt},
        {"0.0001", 1, 1, std::nullopt},           // never rounded down to nothing
        {".5", 500, 1, std::nullopt},
        {"0", std::nullopt, std::nullopt, std::nullopt},
        {"0.0", std::nullopt, std::nullopt, std::nullopt},
        {"-5", std::nullopt, std::nullopt, std::nullopt},
        {"+5", std::nullopt, std::nullopt, std::nullopt},
        {"5s", std::nullopt, std::nullopt, std::nullopt},
        {" 5", std::nullopt, std::nullopt, std::nullopt},
        {"1e3", std::nullopt, std::nullopt, std::nullopt},
        {"5.", std::nullopt, std::nullopt, std::nullopt},
        {".", std::nullopt, std::nullopt, std::nullopt},
        {"1.2.3", std::nullopt, std::nullopt, std::nullopt},
        {"99999999999999999999999", std::nullopt, std::nullopt, std::nullopt},
        {"18446744073709551615", std::nullopt, std::nullopt, 18446744073709551615ull},
    };
    for (const auto& c : cases) {
        // The second argument is the number of milliseconds in one unit. "1.5" gives 1500 with
        // 1000, but 1.5 with 1, which rounds up to 2. "0.0001" seconds is 0.1 ms and becomes 1.
        auto s = util::env::parse_duration(c.text, 1000);
        auto m = util::env::parse_duration(c.text, 1);
        auto w = util::env::parse_whole(c.text);
        EXPECT_EQ(s ? std::optional<long long>(s->count()) : std::nullopt, c.seconds_ms) << c.text;
        EXPECT_EQ(m ? std::optional<long long>(m->count()) : std::nullopt, c.ms) << c.text;
        // Both sides pass through the same cast, so the largest 64-bit count, which does not fit a
        // long long, becomes -1 on each and still compares equal.
        EXPECT_EQ(w ? std::optional<long long>(static_cast<long long>(*w)) : std::nullopt,
                  c.whole ? std::optional<long long>(static_cast<long long>(*c.whole)) : std::nullopt) << c.text;
    }
}

TEST(EnvSetting, DefaultsOldSpellingsAndOneWarning) {
    std::vector<std::string> warnings;
    // The observer holds a reference to the local vector, so it has to be removed before the test
    // returns.
    vlog::set_observer([&](vlog::Level level, std::string_view, std::string_view message) {
        if (level == vlog::Level::Warn) warnings.emplace_back(message);
    });
    ::unsetenv("VOREL_TEST_SETTING_S");
    ::unsetenv("VOREL_TEST_SETTING_SECS");
    EXPECT_EQ(util::env::seconds("VOREL_TEST_SETTING_S", milliseconds(7000), "VOREL_TEST_SETTING_SECS"), milliseconds(7000));
    ::setenv("VOREL_TEST_SETTING_S", "", 1);
    // A variable set to an empty text counts as unset: the default comes back, and no warning is
    // logged.
    EXPECT_EQ(util::env::seconds("VOREL_TEST_SETTING_S", milliseconds(7000)), milliseconds(7000));
    ::setenv("VOREL_TEST_SETTING_SECS", "2", 1);
    // The current name is still set but empty, so the old spelling supplies the value. Once both
    // hold a number, the current name wins, as the next step shows.
    EXPECT_EQ(util::env::seconds("VOREL_TEST_SETTING_S", milliseconds(7000), "VOREL_TEST_SETTING_SECS"), milliseconds(2000));
    ::setenv("VOREL_TEST_SETTING_S", "3", 1);
    EXPECT_EQ(util::env::seconds("VOREL_TEST_SETTING_S", milliseconds(7000), "VOREL_TEST_SETTING_SECS"), milliseconds(3000));
    EXPECT_TRUE(warnings.empty());

    ::setenv("VOREL_TEST_SETTING_S", "0", 1);
    // Three reads of the same bad value must log one warning between them. Together with the bad
    // count below, that makes the two warnings expected at the end.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(util::env::seconds("VOREL_TEST_SETTING_S", milliseconds(7000)), milliseconds(7000));
    ::setenv("VOREL_TEST_COUNT", "many", 1);
    EXPECT_EQ(util::env::whole("VOREL_TEST_COUNT", 4), 4u);
    // Removed before the ASSERT, which would leave the function early on failure.
    vlog::set_observer({});
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings[0], "VOREL_TEST_SETTING_S=\"0\" is not a positive number of seconds; using the default");
    EXPECT_EQ(warnings[1], "VOREL_TEST_COUNT=\"many\" is not a positive whole number; using the default");
    ::unsetenv("VOREL_TEST_SETTING_S");
    ::unsetenv("VOREL_TEST_SETTING_SECS");
    ::unsetenv("VOREL_TEST_COUNT");
}

// A message names a bound as it was given: the text read back gives the same value.
TEST(EnvSetting, SecondsTextNamesTheValueGiven) {
    // "1.5" becomes 1500 ms and must come back as "1.5", not "1.500". "0.001" is a single
    // millisecond, the smallest step a duration can hold.
    for (const char* text : {"1", "60", "1.5", "0.25", "2.001", "0.001"}) {
        auto d = util::env::parse_duration(text, 1000);
        ASSERT_TRUE(d) << text;
        EXPECT_EQ(util::env::seconds_text(*d), text);
    }
}

}  // namespace
