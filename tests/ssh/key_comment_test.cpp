#include "ssh/key_comment.h"

#include <gtest/gtest.h>

#include <set>

namespace {

using ssh::key_comment_number;

TEST(KeyCommentNumber, AnswersTheFirstFieldInDecimal) {
    EXPECT_EQ(key_comment_number("00000001-aaaa-4bbb-8ccc-dddddddddddd"), "1");
    EXPECT_EQ(key_comment_number("ffffffff-aaaa-4bbb-8ccc-dddddddddddd"), "4294967295");
    EXPECT_EQ(key_comment_number("00000000-0000-0000-0000-000000000000"), "0");
    EXPECT_EQ(key_comment_number("{0000000A-aaaa-4bbb-8ccc-dddddddddddd}"), "10");
    EXPECT_EQ(key_comment_number("urn:uuid:000000ff-aaaa-4bbb-8ccc-dddddddddddd"), "255");
    EXPECT_EQ(key_comment_number("URN:UUID:000000FF-AAAA-4BBB-8CCC-DDDDDDDDDDDD"), "255");
    EXPECT_EQ(key_comment_number("12345678aaaa4bbb8cccdddddddddddd"), "305419896");
}

TEST(KeyCommentNumber, NonUuidGivesAFreshRandomNumber) {
    std::set<std::string> seen;
    for (int i = 0; i < 8; ++i) {
        auto n = key_comment_number("not-a-uuid");
        ASSERT_FALSE(n.empty());
        EXPECT_TRUE(n == "0" || n.front() != '0') << n;
        for (char c : n) EXPECT_TRUE(c >= '0' && c <= '9') << n;
        EXPECT_LE(std::stoull(n), 4294967295ull);
        seen.insert(n);
    }
    // Eight draws from 2^32 values: a repeat would point at a fixed fallback.
    EXPECT_GT(seen.size(), 6u);
    EXPECT_NE(key_comment_number(""), key_comment_number(""));
}

}  // namespace
