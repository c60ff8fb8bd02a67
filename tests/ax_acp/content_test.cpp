/*
 * Checks how prompt blocks become text or model content, and how links to files are replaced by
 * what the files hold. The first tests feed literal inputs to the URI parser, the audio check, the
 * line selection and the renderings. The later ones work on real files in a temporary folder,
 * first through the direct reader and then through the inlining coroutine. That coroutine runs on
 * a private event loop, with either no connection, so the disk is read, or a fake one that records
 * requests and plays back an answer.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include "ax_acp/content/content.h"
#include "support.h"

namespace {

using namespace ax_acp;
using json = nlohmann::ordered_json;

TEST(Content, FileUris) {
    struct Case {
        const char* uri;
        // No path means that the URI must be refused as a whole.
        std::optional<std::string> path;
        // No lines beside a path means that the URI is accepted but its fragment gives no usable
        // range.
        std::optional<LineRange> lines;
    };
    const Case cases[] = {
        {"file:///home/u/a.rs#L2-3", "/home/u/a.rs", LineRange{2, 3}},
        {"file:///a#L12", "/a", LineRange{12, 12}},
        {"file:///a#L10:20", "/a", LineRange{10, 20}},
        {"file:///a#L10-L20", "/a", LineRange{10, 20}},
        {"file:///a#L0-5", "/a", std::nullopt},
        {"file:///a#L20-10", "/a", std::nullopt},
        {"file:///a#L10-", "/a", std::nullopt},
        {"file:///a#L", "/a", std::nullopt},
        {"file:///a#12", "/a", std::nullopt},
        {"file:///a#", "/a", std::nullopt},
        {"file:///a#L18446744073709551616", "/a", std::nullopt},
        {"file://localhost/home/u/x.txt", "/home/u/x.txt", std::nullopt},
        {"file:///tmp/a?x=1#L2", "/tmp/a", LineRange{2, 2}},
        {"file:///a%20b%2", "/a b%2", std::nullopt},
        {"file:///a%2f%2F", "/a//", std::nullopt},
        {"file://server/x", std::nullopt, std::nullopt},
        {"file://", std::nullopt, std::nullopt},
        {"file://localhost", std::nullopt, std::nullopt},
        {"FILE:///a", std::nullopt, std::nullopt},
        {"https://x/a", std::nullopt, std::nullopt},
        {"file:///%ff", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        auto r = parse_file_uri(c.uri);
        // Both sides must agree on presence before either is dereferenced below.
        ASSERT_EQ(r.has_value(), c.path.has_value()) << c.uri;
        if (!r) continue;
        EXPECT_EQ(r->path, *c.path) << c.uri;
        EXPECT_EQ(r->lines, c.lines) << c.uri;
    }
}

TEST(Content, AudioDetectionAndLineSelection) {
    // A given MIME type overrules the extension, so "/x.txt" can be audio. The match is the prefix
    // "audio/" in lower case, which is why "audio" and "Audio/wav" fail.
    EXPECT_TRUE(is_audio_file("/x.txt", std::string("audio/wav")));
    EXPECT_TRUE(is_audio_file("/x.txt", std::string("audio/")));
    EXPECT_FALSE(is_audio_file("/x.txt", std::string("audio")));
    EXPECT_FALSE(is_audio_file("/x.txt", std::string("Audio/wav")));
    // Without a MIME type the last extension decides, in upper or lower case.
    EXPECT_TRUE(is_audio_file("/d/x.MP3", std::nullopt));
    EXPECT_TRUE(is_audio_file("/d/x.tar.webm", std::nullopt));
    EXPECT_TRUE(is_audio_file("/d/x.mkv", std::nullopt));
    // A name that only starts with a dot has no extension, an empty extension does not match, and
    // a dot in a folder's name does not count.
    EXPECT_FALSE(is_audio_file("/d/.wav", std::nullopt));
    EXPECT_FALSE(is_audio_file("/d/x.", std::nullopt));
    EXPECT_FALSE(is_audio_file("/d.wav/x", std::nullopt));

    // Line numbers start at 1, both ends are included, and the lines keep their own endings.
    EXPECT_EQ(select_lines("1\n2\n3\n4\n", 2, 3), "2\n3\n");
    EXPECT_EQ(select_lines("1\r\n2", 2, 9), "2");
    EXPECT_EQ(select_lines("1\n2\n", 5, 5), "");
    EXPECT_EQ(select_lines("", 1, 1), "");
}

TEST(Content, RenderingsOfBlocks) {
    AudioPlaceholders ph;
    auto blocks = [](const char* text) {
        std::vector<json> out;
        // The parsed array is a temporary that lives until the loop ends, so the blocks are copied
        // out of it.
        for (auto& b : json::parse(text)) out.push_back(b);
        return out;
    };
    EXPECT_EQ(prompt_blocks_to_content({}, {}, std::nullopt, ph).dump(), R"("")");
    EXPECT_EQ(prompt_plain_text({}, ph), "");

    auto two = blocks(R"([{"type":"text","text":"a"},{"type":"text","text":"b"}])");
    // Blocks that are all text collapse into one string, joined by an empty line, instead of an
    // array of parts.
    EXPECT_EQ(prompt_blocks_to_content(two, {}, std::nullopt, ph).dump(), R"("a\n\nb")");
    // The third argument takes the place of the first text block and leaves the later ones: "a"
    // becomes "X", "b" stays.
    EXPECT_EQ(prompt_blocks_to_content(two, {}, std::string("X"), ph).dump(), R"("X\n\nb")");

    auto mixed = blocks(R"([
      {"type":"text","text":"look"},
      {"type":"image","data":"QUJD","mimeType":"image/png","uri":"ignored"},
      {"type":"audio","data":"x","mimeType":"audio/wav"},
      {"type":"audio","data":"x","mimeType":"audio/ogg"},
      {"type":"audio","data":"x","mimeType":"audio/mp3"},
      {"type":"resource_link","uri":"file:///d/a.wav","name":"a"},
      {"type":"resource_link","uri":"https://x/y","name":"y"},
      {"type":"resource","resource":{"uri":"file:///a.rs#L2","text":"t\n"}},
      {"type":"resource","resource":{"uri":"u","blob":"AA=="}},
      {"type":"resource","resource":{"uri":"v","blob":"AA==","mimeType":"image/gif"}}
    ])");
    EXPECT_EQ(prompt_plain_text(mixed, ph),
              "look\n\n[Referenced audio file: /d/a.wav]\n\n[Referenced: https://x/y]\n\n"
              "<file uri=\"file:///a.rs#L2\">\nt\n\n</file>\n\n[Attached binary resource: u (unknown type)]\n\n"
              "[Attached binary resource: v (image/gif)]");
    // Saved paths are handed out to audio blocks in order. With two paths for three blocks, the
    // third one has to say that it could not be saved.
    json content = prompt_blocks_to_content(mixed, {"/s/1.wav", "/s/2.ogg"}, std::nullopt, ph);
    ASSERT_TRUE(content.is_array());
    EXPECT_EQ(content[0].dump(), R"({"type":"text","text":"look"})");
    // The data URL is built from the block's type and data; the block's own uri does not appear.
    EXPECT_EQ(content[1].dump(), R"({"type":"image_url","image_url":{"url":"data:image/png;base64,QUJD"}})");
    EXPECT_EQ(content[2]["text"], "[Attached audio (audio/wav) saved at /s/1.wav]");
    EXPECT_EQ(content[3]["text"], "[Attached audio (audio/ogg) saved at /s/2.ogg]");
    EXPECT_EQ(content[4]["text"], "[Attached audio could not be saved]");
    EXPECT_EQ(content.size(), 10u);

    auto image_only = blocks(R"([{"type":"image","data":"d","mimeType":"m"}])");
    // There is no text block to replace, and "X" is not added as a part of its own, so the size
    // stays 1.
    EXPECT_EQ(prompt_blocks_to_content(image_only, {}, std::string("X"), ph).size(), 1u);
    EXPECT_EQ(prompt_plain_text(image_only, ph), "");
}

TEST(Content, LocalReadsOfLinkedFiles) {
    axtest::TempDir tmp;
    axtest::write_file(tmp / "four", "1\n2\n3\n4\n");
    EXPECT_EQ(read_linked_file((tmp / "four").string(), LineRange{2, 3})->text, "2\n3\n");
    EXPECT_EQ(read_linked_file((tmp / "four").string(), std::nullopt)->text, "1\n2\n3\n4\n");
    axtest::write_file(tmp / "bad", "ok\n\xff\n");
    EXPECT_FALSE(read_linked_file((tmp / "bad").string(), LineRange{1, 1}));
    ::mkfifo((tmp / "fifo").c_str(), 0600);
    // Opening a pipe that has no writer can block, so the reader has to turn it down instead of
    // waiting for data.
    auto fifo = read_linked_file((tmp / "fifo").string(), std::nullopt);
    ASSERT_FALSE(fifo);
    EXPECT_EQ(fifo.error().message(), "not a regular file");
    EXPECT_EQ(read_linked_file((tmp / "none").string(), std::nullopt).error().message(),
              "No such file or directory (os error 2)");

    // A multi-byte character across the read size stays valid; the limit is exact.
    std::string exact = std::string(65535, 'a') + "\xE2\x82\xAC" + std::string(kInlineLimit - 65538, 'b');
    // The three bytes of the euro sign sit at offsets 65535 to 65537, across the 65536 boundary:
    // 65535 + 3 + (limit - 65538) is the limit itself.
    ASSERT_EQ(exact.size(), kInlineLimit);
    axtest::write_file(tmp / "exact", exact);
    auto r = read_linked_file((tmp / "exact").string(), std::nullopt);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_FALSE(r->too_large);
    EXPECT_EQ(r->text, exact);
    axtest::write_file(tmp / "over", exact + "c");
    EXPECT_TRUE(read_linked_file((tmp / "over").string(), std::nullopt)->too_large);
    axtest::write_file(tmp / "over2", "a\n" + exact + "c\n");
    EXPECT_TRUE(read_linked_file((tmp / "over2").string(), LineRange{2, 2})->too_large);
    EXPECT_EQ(read_linked_file((tmp / "over2").string(), LineRange{1, 1})->text, "a\n");
}

// Stands in for the editor's side and keeps the requests it was sent, so a test can check both the
// answer's effect and the exact question.
struct FakeConnection : ClientConnection {
    std::vector<json> requests;
    // While this is empty, requests fail with "file not found".
    std::optional<std::string> answer;
    Status notify(std::string_view, json) override { return {}; }
    asio::awaitable<Result<json>> request(std::string_view method, const json& params) override {
        json r = params;
        // The method is added to the copied parameters last, and ordered_json keeps that order, so
        // expected requests must list it last as well.
        r["method"] = std::string(method);
        requests.push_back(r);
        if (!answer) co_return fail("file not found");
        co_return json{{"content", *answer}};
    }
};

// Passing a null connection with empty capabilities makes the links be read from the disk.
std::vector<json> run_inline(std::vector<json> blocks, json caps, std::shared_ptr<ClientConnection> conn) {
    asio::io_context io;
    std::vector<json> out;
    // The lambda outlives the run: a coroutine lambda's captures live in the lambda object.
    auto body = [&]() -> asio::awaitable<void> {
        out = co_await inline_resource_links(std::move(blocks), std::move(caps), conn, "s1");
    };
    asio::co_spawn(io, body, asio::detached);
    // run() returns once the coroutine has finished and no work is left, so `out` is filled by
    // then.
    io.run();
    return out;
}

TEST(Content, InliningThroughTheClientAndTheDisk) {
    axtest::TempDir tmp;
    axtest::write_file(tmp / "a.rs", "1\n2\n3\n4\n");
    axtest::write_file(tmp / "empty", "");
    const std::string base = "file://" + tmp.path().string();
    // Only the second and the fourth block should change. The file a.rs has four lines, so "#L5"
    // selects nothing, and neither x.wav nor missing is ever created.
    std::vector<json> blocks = {
        json{{"type", "text"}, {"text", "hi"}},
        json{{"type", "resource_link"}, {"uri", base + "/a.rs#L2-3"}, {"name", "a"}, {"mimeType", "text/x-rust"}},
        json{{"type", "resource_link"}, {"uri", base + "/a.rs#L5"}, {"name", "a"}},
        json{{"type", "resource_link"}, {"uri", base + "/empty"}, {"name", "e"}},
        json{{"type", "resource_link"}, {"uri", base + "/x.wav"}, {"name", "w"}},
        json{{"type", "resource_link"}, {"uri", base + "/missing"}, {"name", "m"}},
    };
    // The capture has to exist before the run whose debug line is looked up below.
    axtest::LogCapture log;
    auto local = run_inline(blocks, json::object(), nullptr);
    ASSERT_EQ(local.size(), 6u);
    EXPECT_EQ(local[0], blocks[0]);
    const json expected_embedded = {
        {"type", "resource"}, {"resource", {{"uri", base + "/a.rs#L2-3"}, {"text", "2\n3\n"}, {"mimeType", "text/x-rust"}}}};
    // Comparing the dumps also fixes the order of the keys.
    EXPECT_EQ(local[1].dump(), expected_embedded.dump());
    EXPECT_EQ(local[2], blocks[2]);
    // An empty file read without a range is embedded with empty text, unlike the range above that
    // selects no lines and leaves its link as it was.
    EXPECT_EQ(local[3]["resource"]["text"], "");
    EXPECT_EQ(local[4], blocks[4]);
    EXPECT_EQ(local[5], blocks[5]);
    auto lines = log.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "DEBUG ax_acp::content: " + base + "/a.rs#L5 selects no lines"),
              lines.end());

    auto conn = std::make_shared<FakeConnection>();
    conn->answer = "x\ny\n";
    auto via = run_inline({blocks[1]}, json::parse(R"({"fs":{"readTextFile":true}})"), conn);
    EXPECT_EQ(via[0]["resource"]["text"], "y\n");
    ASSERT_EQ(conn->requests.size(), 1u);
    // The request names the bare path and carries no range; the lines are picked from the answer
    // afterwards.
    const json expected_request = {{"sessionId", "s1"}, {"path", (tmp / "a.rs").string()}, {"method", "fs/read_text_file"}};
    EXPECT_EQ(conn->requests[0].dump(), expected_request.dump());
    // With the answer gone the request fails and the link stays a link, although a.rs is still on
    // the disk: there is no fall-back to a local read.
    conn->answer.reset();
    EXPECT_EQ(run_inline({blocks[1]}, json::parse(R"({"fs":{"readTextFile":true}})"), conn)[0], blocks[1]);
}

}  // namespace
