#include "jsonrpc/framing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/heap_in_use.h"

using jsonrpc::DroppedLine;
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
            f.feed(chunk, [&](std::string_view l) { out.emplace_back(l); }, [&](const DroppedLine&) { out.emplace_back("!"); });
        EXPECT_EQ(out, c.out) << c.chunks.front();
        EXPECT_EQ(f.has_partial(), c.partial) << c.chunks.front();
    }
}

// What a dropped line tells, whatever the order of its members and however it is cut.
TEST(LineFramer, ADroppedLineTellsItsIdAndWhetherItWasARequest) {
    const std::string big(300, 'x');
    struct Case {
        std::string line;
        std::string told;  // "id <text>", "request", "request id <text>" or "unknown"
    };
    const std::vector<Case> cases = {
        {R"({"jsonrpc":"2.0","id":7,"result":{"text":")" + big + R"("}})", "id 7"},
        {R"({"jsonrpc":"2.0","result":{"text":")" + big + R"(","id":1,"a":[{"id":2}]},"id":42})", "id 42"},
        {R"( { "error" : {"message":")" + big + R"("} , "id" : "s\"q" } )", "id \"s\\\"q\""},
        {R"({"id":123456789012345678901234567890,"result":")" + big + R"("})", "id 123456789012345678901234567890"},
        {R"({"jsonrpc":"2.0","id":3,"method":"fs/write_text_file","params":{"content":")" + big + R"("}})", "request id 3"},
        {R"({"method":"x","params":")" + big + R"(","id":9})", "request"},
        {R"({"jsonrpc":"2.0","result":")" + big + R"(")", "unknown"},  // cut before its id
        {R"({"id":[1,2],"result":")" + big + R"("})", "id [1,2]"},
        {R"({"id":")" + big + R"(","result":1})", "unknown"},  // an id too long to keep
        // A byte-order mark opens a line as the parser reads it; part of one ends it.
        {"\xEF\xBB\xBF" R"({"jsonrpc":"2.0","id":7,"result":")" + big + R"("})", "id 7"},
        {"\xEF\xBB" R"({"jsonrpc":"2.0","id":7,"result":")" + big + R"("})", "unknown"},
        {" \xEF\xBB\xBF" R"({"jsonrpc":"2.0","id":7,"result":")" + big + R"("})", "unknown"},
        {"[" + big + "]", "unknown"},
        {big, "unknown"},
    };
    for (const auto& c : cases) {
        for (std::size_t piece : {1u, 7u, 100000u}) {
            LineFramer f(64);
            std::vector<std::string> told;
            std::string text = c.line + "\n";
            for (std::size_t i = 0; i < text.size(); i += piece)
                f.feed(std::string_view(text).substr(i, piece), [&](std::string_view l) { told.emplace_back(l); },
                       [&](const DroppedLine& d) {
                           std::string t = d.has_method ? "request" : "";
                           if (d.id_known) t += (t.empty() ? "id " : " id ") + d.id_text;
                           told.push_back(t.empty() ? "unknown" : t);
                       });
            ASSERT_EQ(told.size(), 1u) << c.line.substr(0, 60);
            EXPECT_EQ(told[0], c.told) << c.line.substr(0, 60) << " in pieces of " << piece;
        }
    }
}

// A line far longer than usual, fed in pieces, needs a buffer of its size; once the
// line is out, that room goes back and only an ordinary line's worth stays.
TEST(LineFramer, GivesBackTheRoomOfALargeLine) {
    LineFramer framer;
    const std::size_t before = test::heap_in_use();
    const std::string piece(64 << 10, 'x');
    std::size_t seen = 0;
    auto on_line = [&](std::string_view line) { seen = line.size(); };
    auto on_too_long = [](const DroppedLine&) {};
    for (int i = 0; i < 256; ++i) framer.feed(piece, on_line, on_too_long);
    framer.feed("\n", on_line, on_too_long);
    EXPECT_EQ(seen, piece.size() * 256);
    EXPECT_FALSE(framer.has_partial());
    EXPECT_LT(test::heap_in_use(), before + (1 << 20));
}
