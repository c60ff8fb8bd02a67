#include "framework/event_batch.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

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

}  // namespace
}  // namespace framework
