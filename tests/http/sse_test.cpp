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
