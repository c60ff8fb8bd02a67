// The commit header reader against what git itself orders by.
#include <gtest/gtest.h>

#include <string>

#include "git/commit_header.h"

namespace {

const std::string kTree = "tree 4b825dc642cb6eb9a060e54bf8d69288fbee4904\n";
const std::string kParentA = "parent 8ef4969afe19423bf8e02f4b8aac1bd36a87260b\n";
const std::string kParentB = "parent EAEEA3B600CF62E44D991DF93F3C9504E43BBC77\n";

}  // namespace

TEST(CommitHeader, ParentsTimesAndDamage) {
    struct Case {
        std::string raw;
        const char* wrong;  // nullptr when read
        size_t parents;
        uint64_t time;
    } cases[] = {
        {kTree + "author A <a@x> 1 +0000\ncommitter C <c@x> 1700000100 -0200\n\nm", nullptr, 0, 1700000100},
        {kTree + kParentA + kParentB + "author A <a@x> 1 +0000\ncommitter C <c> 42 +0000\n\n", nullptr, 2, 42},
        // git looks after the last '>' of the committer line, past a '>' in the name.
        {kTree + "author A <a> 1 +0000\ncommitter C > D <c@x>   77 +0000\n", nullptr, 0, 77},
        // A negative time wraps as git's unsigned timestamps do; lines out of place give 0.
        {kTree + "author A <a> 1 +0000\ncommitter C <c> -1 +0000\n", nullptr, 0, UINT64_MAX},
        {kTree + "committer C <c> 5 +0000\nauthor A <a> 1 +0000\n", nullptr, 0, 0},
        {kTree + "author A <a> 1 +0000\ncommitter C <c> 5 +0000", nullptr, 0, 0},
        {kTree + "author A <a> 1 +0000\ncommitter C <c> x5 +0000\n", nullptr, 0, 0},
        {kTree + "author A <a> 1 +0000\ncommitter C <c> 99999999999999999999999 +0000\n", nullptr, 0, UINT64_MAX},
        // A parent line with nothing after it is not taken, as git leaves it.
        {kTree + kParentA, nullptr, 0, 0},
        {"", "no tree", 0, 0},
        {"tree 4b825dc642cb6eb9a060e54bf8d69288fbee490g\n", "no tree", 0, 0},
        {kTree.substr(0, 45) + " ", "no tree", 0, 0},
        {kTree + "parent 8ef4969afe19423bf8e02f4b8aac1bd36a87260z\nauthor", "a parent is not an object id", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.raw);
        git::walk::CommitHeader h;
        const char* wrong = git::walk::parse_commit_header(c.raw, h);
        if (c.wrong) {
            ASSERT_NE(wrong, nullptr);
            EXPECT_STREQ(wrong, c.wrong);
            continue;
        }
        ASSERT_EQ(wrong, nullptr) << wrong;
        EXPECT_EQ(h.parents.size(), c.parents);
        EXPECT_EQ(h.time, c.time);
    }
    git::walk::CommitHeader h;
    ASSERT_EQ(git::walk::parse_commit_header(kTree + kParentB + "author", h), nullptr);
    EXPECT_EQ(h.parents.at(0).id[0], 0xea);
}

TEST(CommitHeader, LargeInput) {
    std::string raw = kTree;
    for (int i = 0; i < 100000; ++i) raw += i % 2 ? kParentA : kParentB;
    raw += "author A <a> 1 +0000\ncommitter " + std::string(1 << 20, 'n') + " <c> 123 +0000\n\n" +
           std::string(8 << 20, 'm');
    git::walk::CommitHeader h;
    ASSERT_EQ(git::walk::parse_commit_header(raw, h), nullptr);
    EXPECT_EQ(h.parents.size(), 100000u);
    EXPECT_EQ(h.time, 123u);
}
