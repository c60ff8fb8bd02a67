/*
 * Feeds chunks to a Capture limited to 4 bytes and checks what it keeps from either end, while its
 * total still counts the dropped bytes.
 */
#include "process/capture.h"

#include <gtest/gtest.h>

#include <vector>

using process::Capture;

TEST(Capture, KeepsTheHeadOrTheTailWithinItsLimit) {
    struct Case {
        Capture::Keep keep;
        std::vector<std::string> chunks;
        std::string kept;
    };
    // The sixth case goes from "abcd" to "bcde", "defg" and then "ijkl", since its last chunk
    // alone exceeds the limit; its total is 12.
    const std::vector<Case> cases = {
        {Capture::Keep::Head, {"abc", "def"}, "abcd"},
        {Capture::Keep::Head, {"ab"}, "ab"},
        {Capture::Keep::Tail, {"abc", "def"}, "cdef"},
        {Capture::Keep::Tail, {"ab", "c"}, "abc"},
        {Capture::Keep::Tail, {"abcdefgh"}, "efgh"},
        {Capture::Keep::Tail, {"abc", "d", "e", "fg", "hijkl"}, "ijkl"},
        {Capture::Keep::Tail, {"abcd", "e", "f"}, "cdef"},
    };
    for (const auto& c : cases) {
        Capture cap(4, c.keep);
        std::size_t total = 0;
        for (const auto& chunk : c.chunks) {
            cap.append(chunk);
            total += chunk.size();
        }
        EXPECT_EQ(cap.text(), c.kept);
        EXPECT_EQ(cap.total(), total);
        EXPECT_EQ(cap.truncated(), total > 4);
    }
}
