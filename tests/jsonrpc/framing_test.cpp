#include "jsonrpc/framing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using jsonrpc::LineFramer;

TEST(LineFramer, CutsLinesAcrossChunksAndDropsOverlongOnes) {
    struct Case {
        std::vector<std::string> chunks;
        std::vector<std::string> out;  // "!" marks a dropped line
        bool partial;
    };
    const std::vector<Case> cases = {
        {{"ab", "c\nde", "f\n"}, {"abc", "def"}, false},
        {{"a\r\n\n  \nb\n"}, {"a", "b"}, false},
        {{"0123456789\nok\n"}, {"!", "ok"}, false},
        {{"01234", "56789", "xx", "\nok\n"}, {"!", "ok"}, false},
        {{"012345678", "\n"}, {"012345678"}, false},
        {{"half"}, {}, true},
        {{"0123456789xyz"}, {}, true},
    };
    for (const auto& c : cases) {
        LineFramer f(9);
        std::vector<std::string> out;
        for (const auto& chunk : c.chunks)
            f.feed(chunk, [&](std::string_view l) { out.emplace_back(l); }, [&] { out.emplace_back("!"); });
        EXPECT_EQ(out, c.out) << c.chunks.front();
        EXPECT_EQ(f.has_partial(), c.partial) << c.chunks.front();
    }
}
