#include "http/sse.h"

#include <gtest/gtest.h>

using namespace std::string_view_literals;

namespace {

std::vector<http::SseEvent> parse_in_pieces(std::string_view text, std::size_t piece) {
    http::SseParser p;
    std::vector<http::SseEvent> all;
    for (std::size_t i = 0; i < text.size(); i += piece) {
        auto got = p.feed(text.substr(i, piece));
        all.insert(all.end(), got.begin(), got.end());
    }
    return all;
}

TEST(SseParser, SameEventsWhateverTheSplit) {
    const std::string text =
        "\xEF\xBB\xBF: comment\r\nid: 7\r\nevent: ping\r\ndata: a\r\ndata:b\r\n\r\n"
        "data: only\n\ndata\rdata: x\r\r";
    for (std::size_t piece : {1u, 2u, 3u, 5u, 1000u}) {
        auto ev = parse_in_pieces(text, piece);
        ASSERT_EQ(ev.size(), 3u) << piece;
        EXPECT_EQ(ev[0].type, "ping");
        EXPECT_EQ(ev[0].data, "a\nb");
        EXPECT_EQ(ev[0].last_event_id, "7");
        EXPECT_EQ(ev[1].type, "message");
        EXPECT_EQ(ev[1].data, "only");
        EXPECT_EQ(ev[1].last_event_id, "7");
        EXPECT_EQ(ev[2].data, "\nx");
    }
}

TEST(SseParser, FieldRules) {
    http::SseParser p;
    auto ev = p.feed("event: x\n\n"             // no data: nothing dispatched, type reset
                     "data:  two spaces\n\n"    // only one space is removed
                     "id: a\0b\ndata: n\n\n"   // an id holding NUL is ignored
                     "retry: 15\nretry: x\ndata: r\n\n"
                     "  data: indented\n\n"     // not a field of this name
                     "data: cut"sv);            // never completed
    ASSERT_EQ(ev.size(), 3u);
    EXPECT_EQ(ev[0].data, " two spaces");
    EXPECT_EQ(ev[0].type, "message");
    EXPECT_EQ(ev[1].last_event_id, "");
    EXPECT_EQ(ev[2].retry, 15);
    EXPECT_GT(p.pending_size(), 0u);
    p.finish();
    EXPECT_TRUE(p.feed("\n").empty());
}

}  // namespace

namespace {

// A line or an event's joined data over the limit stops the parser; up to the limit
// everything passes, however the stream is cut.
TEST(SseParser, LinesAndEventsObeyTheLimit) {
    const std::string at_limit(16, 'a');
    struct Case {
        std::string text;
        std::vector<std::string> data;  // the events completed
        bool over;
    };
    const std::vector<Case> cases = {
        {"data:" + at_limit + "\n\n", {at_limit}, false},
        {"data:" + at_limit + "b\n\n", {}, true},
        // Twelve bytes of data in each of two lines joined: 25 bytes.
        {"data: first\n\ndata:" + at_limit.substr(0, 12) + "\ndata:" + at_limit.substr(0, 12) + "\n\n", {"first"}, true},
        {"data:" + at_limit.substr(0, 7) + "\ndata:" + at_limit.substr(0, 8) + "\n\n",
         {at_limit.substr(0, 7) + "\n" + at_limit.substr(0, 8)}, false},
        {": " + at_limit + "four\n\ndata: x\n\n", {}, true},  // a comment line is a line too
        {"event: e\nid: 1\n\n" + std::string(22, 'z'), {}, true},  // never ended
    };
    for (const auto& c : cases) {
        for (std::size_t piece : {1u, 3u, 1000u}) {
            http::SseParser p(21);
            std::vector<std::string> data;
            for (std::size_t i = 0; i < c.text.size(); i += piece)
                for (auto& e : p.feed(std::string_view(c.text).substr(i, piece))) data.push_back(e.data);
            EXPECT_EQ(data, c.data) << c.text << " in pieces of " << piece;
            EXPECT_EQ(p.over_limit(), c.over) << c.text << " in pieces of " << piece;
            EXPECT_LE(p.pending_size(), 21u);
            if (c.over) {
                EXPECT_TRUE(p.feed("\n\ndata: more\n\n").empty());
            }
        }
    }
}

// 48 MiB in 16 KiB pieces, as a server streams them: events of every size up to a
// line of 32 MiB, and a CR ending one piece with its LF in the next.
TEST(SseParser, LargeInputInSmallPieces) {
    std::string text;
    std::vector<std::size_t> sizes;
    for (std::size_t size = 1; size <= (std::size_t{32} << 20); size *= 4) {
        sizes.push_back(size);
        text += "id: " + std::to_string(size) + "\r\ndata: " + std::string(size, 'd') + "\r\n\r\n";
    }
    text += "data: " + std::string((16 << 20) - 6, 'e');  // unfinished
    http::SseParser p(std::size_t{64} << 20);
    std::vector<http::SseEvent> got;
    for (std::size_t i = 0; i < text.size(); i += 16 << 10)
        for (auto& e : p.feed(std::string_view(text).substr(i, 16 << 10))) got.push_back(std::move(e));
    ASSERT_EQ(got.size(), sizes.size());
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        EXPECT_EQ(got[i].data.size(), sizes[i]);
        EXPECT_EQ(got[i].last_event_id, std::to_string(sizes[i]));
    }
    EXPECT_EQ(p.pending_size(), std::size_t{16} << 20);
    EXPECT_FALSE(p.over_limit());
}

}  // namespace
