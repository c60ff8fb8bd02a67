/*
 * Converts between the model service's JSON and the structs of the agent core. Outgoing, it builds
 * the body of a streamed chat request. Incoming, the payload of one stream event is decoded by
 * overloads that nest from the chunk down to the function part of a tool call, and a decoding
 * error is returned as text for the caller to log. Apart from that, the body of a failed answer is
 * reduced to one message inside an endpoint error.
 */
#include "ax_acp/llm/wire.h"

#include <fmt/format.h>

#include "util/json_decode.h"
#include "util/utf8.h"
#include "workspace/text.h"

namespace ax_acp {

namespace jdec = util::jdec;

nlohmann::ordered_json build_request_body(std::string_view model, const std::vector<nlohmann::ordered_json>& messages,
                                          const nlohmann::ordered_json& tools) {
    nlohmann::ordered_json body;
    body["model"] = std::string(model);
    // Set to an array first, so an empty conversation is sent as [] and not as null.
    body["messages"] = nlohmann::ordered_json::array();
    for (const auto& m : messages) body["messages"].push_back(m);
    body["tools"] = tools;
    body["stream"] = true;
    // Asks for a usage record in the stream. stream_chat_completion erases this key by name for
    // its second attempt, so the two spellings must agree.
    body["stream_options"] = {{"include_usage", true}};
    return body;
}

jdec::Status decode_value(const jdec::Value& v, FunctionDelta& out) {
    return jdec::decode_record(v, "struct FunctionDelta",
                               {jdec::field("name", out.name), jdec::field("arguments", out.arguments)});
}

jdec::Status decode_value(const jdec::Value& v, ToolCallDelta& out) {
    // A service that leaves out the index thereby addresses call 0.
    out.index = 0;
    auto st = jdec::decode_record(v, "struct ToolCallDelta",
                                  {jdec::field_or_default("index", out.index), jdec::field("id", out.id),
                                   jdec::field("function", out.function),
                                   jdec::field("extra_content", out.extra_content)});
    if (!st) return st;
    // merge_chunk grows its list to index + 1 entries, so an unchecked index could demand a huge
    // allocation. The limit is exclusive, hence the - 1 in the message.
    if (out.index >= kMaxToolCallIndex) {
        return util::unexpected(
            v.error(fmt::format("tool call index {} is above the limit of {}", out.index, kMaxToolCallIndex - 1)));
    }
    return {};
}

jdec::Status decode_value(const jdec::Value& v, ChunkDelta& out) {
    // Both spellings of the reasoning field are kept; merge_chunk prefers `reasoning_content` when
    // a chunk has both.
    return jdec::decode_record(v, "struct ChunkDelta",
                               {jdec::field("content", out.content), jdec::field("reasoning", out.reasoning),
                                jdec::field("reasoning_content", out.reasoning_content),
                                jdec::field_or_default("tool_calls", out.tool_calls)});
}

jdec::Status decode_value(const jdec::Value& v, Choice& out) {
    return jdec::decode_record(v, "struct Choice",
                               {jdec::field_or_default("delta", out.delta),
                                jdec::field("finish_reason", out.finish_reason)});
}

jdec::Status decode_value(const jdec::Value& v, Usage& out) {
    return jdec::decode_record(v, "struct Usage",
                               {jdec::field_or_default("prompt_tokens", out.prompt_tokens),
                                jdec::field_or_default("completion_tokens", out.completion_tokens),
                                jdec::field_or_default("total_tokens", out.total_tokens)});
}

jdec::Status decode_value(const jdec::Value& v, Chunk& out) {
    // `choices` may be absent, so a chunk that brings only usage still decodes.
    return jdec::decode_record(v, "struct Chunk",
                               {jdec::field_or_default("choices", out.choices), jdec::field("usage", out.usage)});
}

util::Expected<Chunk, std::string> parse_chunk(std::string_view payload) {
    // A byte-order mark is not JSON; the reader would skip it silently.
    if (payload.starts_with("\xEF\xBB\xBF")) return util::unexpected(std::string("expected value at line 1 column 1"));
    auto r = jdec::decode_text<Chunk>(payload);
    if (!r) return util::unexpected(r.error().text());
    return std::move(r).value();
}

Error parse_llm_error_body(std::string_view source_name, std::uint16_t status, std::string_view body) {
    // Invalid bytes are replaced first, so they cannot spoil the parse or the message shown.
    const std::string text = util::utf8_lossy(body);
    std::string message;
    if (auto doc = jdec::Document::parse(text)) {
        auto root = doc->root();
        std::optional<jdec::Value> found;
        // Lets only strings through: a numeric "message" counts as not found and the search goes
        // on.
        auto string_at = [](std::optional<jdec::Value> v) -> std::optional<jdec::Value> {
            if (v && v->type() == jdec::Type::String) return v;
            return std::nullopt;
        };
        if (root.is_object()) {
            // The most specific place wins: {"error":{"message":"bad key"}} gives "bad key", while
            // {"error":"busy"} falls through to the last step and gives "busy".
            if (auto err = root.find("error"); err && err->is_object()) found = string_at(err->find("message"));
            if (!found) found = string_at(root.find("message"));
            if (!found) found = string_at(root.find("error"));
        }
        if (found) message = std::string(workspace::text::trim_white_space(found->get_string()));
    }
    // A body that is not JSON, or has no usable message, is reported whole.
    if (message.empty()) message = std::string(workspace::text::trim_white_space(text));
    // A blank body leaves the status's reason phrase, or a fixed text if it has none, so the
    // message is never empty.
    if (message.empty()) {
        auto phrase = reason_phrase(status);
        message = phrase.empty() ? "no response body" : std::string(phrase);
    }
    return Error::endpoint(EndpointError{std::string(source_name), status, std::move(message)});
}

}  // namespace ax_acp
