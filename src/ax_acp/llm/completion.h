// What one streamed model call assembles: answer text, tool calls by index, the
// finish reason and the last usage record; and the pieces reported while it streams.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "ax_acp/llm/wire.h"

namespace ax_acp {

struct AssembledToolCall {
    std::string id;
    std::string name;
    std::string arguments;  // raw JSON text as the service sent it
    std::optional<nlohmann::ordered_json> extra_content;
};

struct Completion {
    std::optional<Usage> usage;
    std::string content;
    std::vector<AssembledToolCall> tool_calls;
    std::optional<std::string> finish_reason;
};

struct StreamDelta {
    enum class Kind { Text, Reasoning };
    Kind kind;
    std::string_view text;  // lent for the duration of the callback
};

// Merges one chunk into `c`, reporting text and reasoning through `on_delta`.
template <class OnDelta>
void merge_chunk(Completion& c, const Chunk& chunk, OnDelta&& on_delta) {
    if (chunk.usage) c.usage = chunk.usage;
    for (const Choice& choice : chunk.choices) {
        const ChunkDelta& d = choice.delta;
        const std::optional<std::string>& reasoning = d.reasoning_content ? d.reasoning_content : d.reasoning;
        if (reasoning && !reasoning->empty()) on_delta(StreamDelta{StreamDelta::Kind::Reasoning, *reasoning});
        if (d.content && !d.content->empty()) {
            c.content += *d.content;
            on_delta(StreamDelta{StreamDelta::Kind::Text, *d.content});
        }
        for (const ToolCallDelta& t : d.tool_calls) {
            if (t.index >= c.tool_calls.size()) c.tool_calls.resize(static_cast<size_t>(t.index) + 1);
            AssembledToolCall& entry = c.tool_calls[static_cast<size_t>(t.index)];
            if (t.id) entry.id = *t.id;
            if (t.extra_content) entry.extra_content = t.extra_content;
            if (t.function) {
                if (t.function->name) entry.name += *t.function->name;
                if (t.function->arguments) entry.arguments += *t.function->arguments;
            }
        }
        if (choice.finish_reason) c.finish_reason = choice.finish_reason;
    }
}

// A joined delta stops growing at this size; a single larger delta still goes whole.
inline constexpr std::size_t kMaxJoinedDelta = std::size_t{64} << 10;

// Joins consecutive deltas of one kind into one delta for `sink`, handed on when the
// kind changes, the join reaches kMaxJoinedDelta, or on flush(); order is kept.
template <class Sink>
class DeltaJoiner {
public:
    explicit DeltaJoiner(Sink& sink) : sink_(sink) {}

    void operator()(const StreamDelta& d) {
        if (!pending_.empty() && d.kind != kind_) flush();
        kind_ = d.kind;
        pending_ += d.text;
        if (pending_.size() >= kMaxJoinedDelta) flush();
    }
    void flush() {
        if (pending_.empty()) return;
        sink_(StreamDelta{kind_, pending_});
        pending_.clear();
    }

private:
    Sink& sink_;
    StreamDelta::Kind kind_ = StreamDelta::Kind::Text;
    std::string pending_;
};

}  // namespace ax_acp
