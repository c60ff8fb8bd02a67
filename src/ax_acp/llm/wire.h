// The chat-completions wire: the request body the agent sends, the records of the
// streamed reply (read strictly), and the error built from a failed answer's body.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "ax_acp/error.h"
#include "util/expected.h"

namespace ax_acp {

// Tool-call indexes at or above this make a chunk unparseable, so a hostile stream
// cannot make the assembled list grow without bound.
inline constexpr std::uint64_t kMaxToolCallIndex = 1024;

struct FunctionDelta {
    std::optional<std::string> name;
    std::optional<std::string> arguments;
};

struct ToolCallDelta {
    std::uint64_t index = 0;
    std::optional<std::string> id;
    std::optional<FunctionDelta> function;
    std::optional<nlohmann::ordered_json> extra_content;
};

struct ChunkDelta {
    std::optional<std::string> content;
    std::optional<std::string> reasoning;
    std::optional<std::string> reasoning_content;
    std::vector<ToolCallDelta> tool_calls;
};

struct Choice {
    ChunkDelta delta;
    std::optional<std::string> finish_reason;
};

struct Usage {
    std::uint64_t prompt_tokens = 0;
    std::uint64_t completion_tokens = 0;
    std::uint64_t total_tokens = 0;
};

struct Chunk {
    std::vector<Choice> choices;
    std::optional<Usage> usage;
};

// {"model","messages","tools","stream":true[,"stream_options":{"include_usage":true}]}
nlohmann::ordered_json build_request_body(std::string_view model, const std::vector<nlohmann::ordered_json>& messages,
                                          const nlohmann::ordered_json& tools);

// One "data:" payload as a Chunk, or the reader's error text.
util::Expected<Chunk, std::string> parse_chunk(std::string_view payload);

// The error of an endpoint that answered `status` with `body`.
Error parse_llm_error_body(std::string_view source_name, std::uint16_t status, std::string_view body);

}  // namespace ax_acp
