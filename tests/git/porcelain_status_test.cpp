// git's porcelain status answer read into libgit2's status bits.
#include <git2/status.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "git/porcelain_status.h"
#include "git/status.h"
#include "support/thread_cpu.h"

using namespace std::string_literals;

namespace {

constexpr const char* kIds = "100644 100644 100644 e69de29bb2d1d6434b8b29ae775ad8c2e48c5391 "
                             "e69de29bb2d1d6434b8b29ae775ad8c2e48c5391 ";

std::string ordinary(const std::string& xy, const std::string& path) { return "1 " + xy + " N... " + kIds + path + '\0'; }

}  // namespace

TEST(PorcelainStatus, EntriesBecomeTheLibrarysBits) {
    struct Case {
        std::string text;
        std::string path;
        unsigned bits;
    } cases[] = {
        {ordinary(".M", "a.txt"), "a.txt", GIT_STATUS_WT_MODIFIED},
        {ordinary("M.", "a.txt"), "a.txt", GIT_STATUS_INDEX_MODIFIED},
        {ordinary("AM", "n.txt"), "n.txt", GIT_STATUS_INDEX_NEW | GIT_STATUS_WT_MODIFIED},
        {ordinary(".A", "ita.txt"), "ita.txt", GIT_STATUS_INDEX_NEW},  // intent to add
        {ordinary("D.", "d.txt"), "d.txt", GIT_STATUS_INDEX_DELETED},
        {ordinary(".T", "l"), "l", GIT_STATUS_WT_TYPECHANGE},
        {ordinary(".D", "with space/and\nline.txt"), "with space/and\nline.txt", GIT_STATUS_WT_DELETED},
        {"2 R. N... " + std::string(kIds) + "R100 new.txt\0old.txt\0"s, "new.txt", GIT_STATUS_INDEX_RENAMED},
        {"u UU N... 100644 100644 100644 100644 " + std::string(40, 'a') + " " + std::string(40, 'b') + " " +
             std::string(40, 'c') + " c.txt\0"s,
         "c.txt", GIT_STATUS_CONFLICTED},
        {"? vendor/lib/\0"s, "vendor/lib/", GIT_STATUS_WT_NEW},
        {"! build/\0"s, "build/", GIT_STATUS_IGNORED},
        {"# branch.oid (initial)\0# branch.head main\0? x\0"s, "x", GIT_STATUS_WT_NEW},
        // Removed from the index and still on disk: one entry with both.
        {ordinary("D.", "u.txt") + "? u.txt\0"s, "u.txt", GIT_STATUS_INDEX_DELETED | GIT_STATUS_WT_NEW},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto parsed = git::parse_porcelain_status(c.text);
        ASSERT_TRUE(parsed) << parsed.error();
        ASSERT_EQ(parsed->size(), 1u);
        EXPECT_EQ((*parsed)[0].path, c.path);
        EXPECT_EQ((*parsed)[0].bits, c.bits);
        EXPECT_NE(git::status_word(c.bits), nullptr);
    }
    auto empty = git::parse_porcelain_status("");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
}

TEST(PorcelainStatus, MalformedAnswersFail) {
    const std::string cases[] = {
        "? a",                                       // no terminating NUL
        "?a\0"s,                                     // no space after the kind
        "? \0"s,                                     // no path
        "X a\0"s,                                    // unknown kind
        ordinary("ZZ", "a"),                         // unknown letters
        ordinary("U.", "a"),                         // a conflict letter outside a conflict entry
        "1 .M N... 100644 a\0"s,                     // too few fields
        "2 R. N... " + std::string(kIds) + "R100 new.txt\0"s,  // no path it came from
        "u UU N... 100644\0"s,
    };
    for (const auto& text : cases) {
        auto parsed = git::parse_porcelain_status(text);
        EXPECT_FALSE(parsed) << testing::PrintToString(text);
        if (!parsed) {
            EXPECT_EQ(parsed.error().rfind("git status gave an entry that cannot be read", 0), 0u);
        }
    }
}

// A million entries, all in reverse order and each given twice: read in time that
// grows with the answer (processor time, which a loaded machine does not stretch).
TEST(PorcelainStatus, LargeAnswerReadInLinearTime) {
    auto build = [](int n) {
        std::string text;
        for (int i = n; i-- > 0;) {
            std::string path = "d" + std::to_string(i % 1000) + "/f" + std::to_string(i);
            text += ordinary("D.", path);
            text += "? " + path + '\0';
        }
        return text;
    };
    auto timed = [&](int n) {
        std::string text = build(n);
        auto start = testsupport::thread_cpu_time();
        auto parsed = git::parse_porcelain_status(text);
        auto took = testsupport::thread_cpu_time() - start;
        EXPECT_TRUE(parsed && parsed->size() == static_cast<size_t>(n));
        if (parsed) {
            EXPECT_TRUE(std::is_sorted(parsed->begin(), parsed->end(),
                                       [](const auto& a, const auto& b) { return a.path < b.path; }));
            EXPECT_EQ(parsed->front().bits, unsigned(GIT_STATUS_INDEX_DELETED | GIT_STATUS_WT_NEW));
        }
        return took;
    };
    auto small = timed(50'000);
    auto large = timed(1'000'000);
    // Twenty times the entries; a sort's log factor allows some more, a quadratic pass far more.
    EXPECT_LT(large, 60 * std::max(small, std::chrono::nanoseconds(std::chrono::milliseconds(1))));
    EXPECT_LT(large, std::chrono::seconds(20));
}
