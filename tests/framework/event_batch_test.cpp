#include "framework/event_batch.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <limits>
#include <string>

namespace framework {
namespace {

TEST(EventBatch, GathersEventsInOrderAsOneArray) {
    EventBatch batch;
    EXPECT_EQ(batch.take_json(), "[]");
    EXPECT_TRUE(batch.add("agent_session_update", R"({"n":1})"));
    EXPECT_FALSE(batch.add("agent_session_update", R"({"n":2})"));
    EXPECT_FALSE(batch.add("quote\"d", "null"));
    EXPECT_FALSE(batch.add("agent_turn_ended", R"({"session_id":"s","error":"a\nb"})"));
    EXPECT_EQ(batch.size(), 4u);
    const auto parsed = nlohmann::json::parse(batch.take_json());
    EXPECT_EQ(parsed, nlohmann::json::parse(R"([["agent_session_update",{"n":1}],["agent_session_update",{"n":2}],
        ["quote\"d",null],["agent_turn_ended",{"session_id":"s","error":"a\nb"}]])"));
    // Taken whole: the next event starts a new batch.
    EXPECT_TRUE(batch.empty());
    EXPECT_TRUE(batch.add("e", "1"));
    EXPECT_EQ(batch.take_json(), R"([["e",1]])");
}

TEST(EventBatch, HoldsManyEvents) {
    EventBatch batch;
    for (int i = 0; i < 100000; i++) batch.add("agent_session_update", std::to_string(i));
    const auto parsed = nlohmann::json::parse(batch.take_json());
    ASSERT_EQ(parsed.size(), 100000u);
    for (int i = 0; i < 100000; i++) ASSERT_EQ(parsed[i][1], i);
}

// Taken in bounded runs, interleaved with more events, the batch hands every event over
// once, in order, each run whole events within the bound (or one larger event alone).
TEST(EventBatch, BoundedTakesHandOverWholeEventsInOrder) {
    EventBatch batch;
    int added = 0;
    int seen = 0;
    auto add = [&](std::size_t bytes) {
        batch.add("agent_session_update", "\"" + std::string(bytes, 'x') + std::to_string(added++) + "\"");
    };
    auto take = [&](std::size_t limit) {
        const std::string json = batch.take_json(limit);
        const auto parsed = nlohmann::json::parse(json);
        ASSERT_FALSE(parsed.empty());
        if (parsed.size() > 1) {
            EXPECT_LE(json.size() - 2, limit);
        }
        for (const auto& e : parsed) {
            ASSERT_EQ(e[0], "agent_session_update");
            const auto text = e[1].get<std::string>();
            ASSERT_EQ(text.substr(text.find_first_not_of('x')), std::to_string(seen++));
        }
    };
    for (std::size_t bytes : {10u, 5000u, 300u, 70000u, 1u, 1u, 1u, 20000u, 40000u}) add(bytes);
    while (!batch.empty()) {
        take(32768);
        if (added < 200) add(added % 7 == 0 ? 50000 : 100);
    }
    EXPECT_EQ(seen, added);
    EXPECT_EQ(batch.take_json(16), "[]");
    // After a bounded take, the rest may still be taken whole.
    add(100);
    add(100);
    add(100);
    take(150);
    take(std::numeric_limits<std::size_t>::max());
    EXPECT_TRUE(batch.empty());
    EXPECT_EQ(seen, added);
}

}  // namespace
}  // namespace framework
