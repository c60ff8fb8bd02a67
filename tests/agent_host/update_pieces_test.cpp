/*
 * Checks that update_pieces splits an oversized text chunk into updates whose texts join back to
 * the original, and returns other updates as one unchanged piece. Both tests use a limit of 64
 * bytes.
 */
#include "agent_host/update_pieces.h"

#include <gtest/gtest.h>

#include <string>

namespace agent_host {
namespace {

using Json = nlohmann::ordered_json;

Json update(const std::string& kind, const std::string& text) {
    return Json{{"sessionId", "s1"},
                {"update", {{"sessionUpdate", kind}, {"content", {{"type", "text"}, {"text", text}}}, {"messageId", "m1"}}}};
}

TEST(UpdatePieces, ALongTextChunkGoesInPiecesCutBetweenCharacters) {
    // "é" is two bytes and "😀" four: the cuts fall inside them unless moved back.
    std::string text;
    // Each group of three characters takes 7 bytes, 700 in all. Nine groups fill 63 bytes, so a
    // cut at 64 would split the next "é" and has to move back to 63.
    for (int i = 0; i < 300; i++) text += i % 3 == 0 ? "é" : i % 3 == 1 ? "😀" : "a";
    for (const char* kind : {"agent_message_chunk", "agent_thought_chunk", "user_message_chunk"}) {
        const auto pieces = update_pieces(update(kind, text), 64);
        // 700 / 64 is 10 in whole numbers, so at least 11 pieces are needed.
        ASSERT_GT(pieces.size(), text.size() / 64);
        std::string joined;
        for (const auto& piece : pieces) {
            const auto& t = piece["update"]["content"]["text"].get_ref<const std::string&>();
            EXPECT_LE(t.size(), 64u);
            // UTF-8 continuation bytes have 10 as their top two bits.
            EXPECT_NE(static_cast<unsigned char>(t[0]) & 0xC0, 0x80) << "a piece starts inside a character";
            joined += t;
            // Everything else is the update's own.
            auto rest = piece;
            rest["update"]["content"]["text"] = "";
            EXPECT_EQ(rest, update(kind, ""));
        }
        EXPECT_EQ(joined, text);
    }
}

TEST(UpdatePieces, OtherUpdatesGoAsTheyAre) {
    const std::string big(100, 'x');
    Json tool = {{"sessionId", "s1"}, {"update", {{"sessionUpdate", "tool_call"}, {"title", big}}}};
    Json image = update("agent_message_chunk", big);
    image["update"]["content"]["type"] = "image";
    // The last payload is exactly at the limit and stays whole; the other two exceed it but are
    // not text chunks.
    for (const Json& payload : {tool, image, update("agent_message_chunk", std::string(64, 'x'))}) {
        const auto pieces = update_pieces(payload, 64);
        ASSERT_EQ(pieces.size(), 1u);
        EXPECT_EQ(pieces[0], payload);
    }
}

}  // namespace
}  // namespace agent_host
