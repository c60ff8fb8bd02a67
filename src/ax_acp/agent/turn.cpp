/*
 * Runs one prompt turn as a loop between model and tools. The prompt becomes a user message, then
 * each round sends the history, streams the reply to the client, records it and runs the tools it
 * asks for, whose results feed the next round. The loop ends with a stop reason or an error. The
 * messages vector is shared with the caller and grows in place, so each way out must leave every
 * recorded tool call with an answer; repair_tool_history does this for early exits.
 */
#include "ax_acp/agent/turn.h"

#include <sys/stat.h>

#include <cstdlib>
#include <random>
#include <set>
#include <variant>

#include <asio/experimental/awaitable_operators.hpp>
#include <fmt/format.h>

#include "runtime/blocking.h"
#include "ax_acp/agent/ids.h"
#include "ax_acp/agent/log_target.h"
#include "ax_acp/content/content.h"
#include "ax_acp/llm/settings.h"
#include "ax_acp/session_store/session_store.h"
#include "ax_acp/tools/mcp_call.h"
#include "ax_acp/tools/tool_calls.h"
#include "ax_acp/workspace/paths.h"
#include "log/log.h"
#include "sys/atomic_file.h"
#include "util/os_error.h"
#include "util/base64.h"
#include "util/env_setting.h"
#include "util/json_decode.h"
#include "util/utf8.h"
#include "workspace/text.h"

namespace ax_acp {

using json = nlohmann::ordered_json;
namespace fs = std::filesystem;

std::uint64_t context_window(std::string_view env_prefix) {
    const std::string key = format_env_key(env_prefix, "CONTEXT_WINDOW");
    return util::env::whole(key.c_str(), kDefaultContextWindow);
}

// Parameters after a semicolon are dropped and the rest is trimmed before the lookup: "audio/wav ;
// rate=8000" becomes "audio/wav" and gives "wav". Text that is not valid UTF-8 is left untrimmed.
// A type outside the table gives "audio", so the file still gets an extension.
std::string audio_file_extension(std::string_view mime) {
    if (size_t semi = mime.find(';'); semi != std::string_view::npos) mime = mime.substr(0, semi);
    const std::string m(util::is_valid_utf8(mime) ? workspace::text::trim_white_space(mime) : mime);
    static const std::pair<const char*, const char*> table[] = {
        {"audio/wav", "wav"},       {"audio/wave", "wav"},     {"audio/x-wav", "wav"},  {"audio/vnd.wave", "wav"},
        {"audio/mp3", "mp3"},       {"audio/mpeg", "mp3"},     {"audio/flac", "flac"},  {"audio/x-flac", "flac"},
        {"audio/mp4", "m4a"},       {"audio/m4a", "m4a"},      {"audio/x-m4a", "m4a"},  {"audio/aac", "m4a"},
        {"audio/ogg", "ogg"},       {"audio/vorbis", "ogg"},   {"application/ogg", "ogg"},
        {"audio/aiff", "aiff"},     {"audio/x-aiff", "aiff"},  {"audio/webm", "webm"},  {"video/webm", "webm"},
    };
    for (auto [type, ext] : table) {
        if (m == type) return ext;
    }
    return "audio";
}

// Takes the larger figure, which covers a total that is absent or too low: 900 prompt and 100
// completion tokens with a total of 0 give 1000, with a total of 1200 they give 1200.
std::uint64_t tokens_used(const Usage& u) {
    const std::uint64_t sum = u.prompt_tokens + u.completion_tokens;  // wraps like the service's counters
    return std::max(u.total_tokens, sum);
}

json build_assistant_message(const Completion& c) {
    json m;
    m["role"] = "assistant";
    m["content"] = c.content;
    if (!c.tool_calls.empty()) {
        json calls = json::array();
        serialize_tool_calls(c.tool_calls, calls);
        m["tool_calls"] = std::move(calls);
    }
    return m;
}

// x_failed is a marker for the stored history only; run_turn strips it from the copy sent to the
// model.
json build_tool_message(std::string_view id, std::string_view text, bool failed) {
    json m;
    m["role"] = "tool";
    m["tool_call_id"] = std::string(id);
    m["content"] = std::string(text);
    if (failed) m["x_failed"] = true;
    return m;
}

json strip_failed_marker(const json& message) {
    if (!message.is_object() || !message.contains("x_failed")) return message;
    json copy = message;
    copy.erase("x_failed");
    return copy;
}

// Gives each unanswered tool call a failed answer, so the history can be sent to a model again.
// The first pass collects the answered ids, the second looks for calls without one: calls a, b and
// c with an answer for a get new messages for b and c. A history with nothing open stays
// unchanged, so calling it twice is harmless.
void repair_tool_history(std::vector<json>& messages) {
    std::set<std::string> answered;
    for (const json& m : messages) {
        if (m.is_object() && m.value("role", "") == "tool" && m.contains("tool_call_id") && m["tool_call_id"].is_string())
            answered.insert(m["tool_call_id"].get<std::string>());
    }
    std::vector<json> added;
    for (const json& m : messages) {
        if (!m.is_object() || m.value("role", "") != "assistant") continue;
        auto calls = m.find("tool_calls");
        if (calls == m.end() || !calls->is_array()) continue;
        for (const json& call : *calls) {
            if (!call.is_object() || !call.contains("id") || !call["id"].is_string()) continue;
            const std::string id = call["id"].get<std::string>();
            // insert reports false for an id already present, which skips answered calls and also
            // keeps a repeated id from being answered twice.
            if (answered.insert(id).second) {
                added.push_back(build_tool_message(id, "The turn ended before this tool call finished.", true));
            }
        }
    }
    // Appended after the scan because growing the vector inside the loop would invalidate its
    // iterators.
    for (auto& m : added) messages.push_back(std::move(m));
}

// The order is the same on each call for the same tools: the sets in their given order, then the
// MCP tools by name. A null bridge adds nothing.
json build_tool_list(const std::vector<std::shared_ptr<ToolSet>>& sets, const McpBridge* mcp) {
    json list = json::array();
    for (const auto& set : sets) {
        for (auto& def : set->definitions()) list.push_back(std::move(def));
    }
    if (mcp != nullptr) {
        for (const auto& [name, tool] : mcp->tools) {  // std::map: ascending byte order
            list.push_back(build_tool_definition(name, tool.description, tool.parameters));
        }
    }
    return list;
}

std::vector<ToolCallLocation> mcp_call_locations(const json& args) {
    static constexpr std::string_view keys[] = {"input", "path", "file"};
    std::vector<ToolCallLocation> out;
    // Kept outside the loop so that each search resumes after the previous hit, until no path is
    // left.
    std::size_t pos = 0;
    while (auto p = first_absolute_path_arg(args, keys, pos)) out.push_back({canonicalize_lenient(*p), std::nullopt});
    return out;
}

std::vector<ToolCallLocation> paths_to_locations(const std::vector<fs::path>& paths) {
    std::vector<ToolCallLocation> out;
    for (const auto& p : paths) out.push_back({canonicalize_lenient(p), std::nullopt});
    return out;
}

// Looks the tool up in the same order as obtain_output, MCP names first and then the first set
// that handles the name, so the title describes the tool that will run. An unknown name is shown
// as it is.
ToolCallDescription tool_call_title(const std::vector<std::shared_ptr<ToolSet>>& sets, const fs::path& cwd,
                                    const std::vector<fs::path>& roots, std::string_view name, const json& args) {
    if (auto mcp = parse_mcp_tool_name(name)) {
        return ToolCallDescription{fmt::format("{}: {}", mcp->first, mcp->second), "other", mcp_call_locations(args)};
    }
    for (const auto& set : sets) {
        if (set->handles(name)) return set->describe(name, args, SessionRoots{cwd, roots});
    }
    return ToolCallDescription{std::string(name), "other", {}};
}

namespace {

json text_block(std::string_view text) {
    json b;
    b["type"] = "text";
    b["text"] = std::string(text);
    return b;
}

// A chunk that cannot be sent is logged and the stream goes on, unlike the usage and tool-call
// updates, whose failure ends the turn.
void send_stream_delta(const std::string& message_id, const std::string& thought_id, const TurnContext& ctx,
                       const StreamDelta& delta) {
    json update;
    const bool text = delta.kind == StreamDelta::Kind::Text;
    update["sessionUpdate"] = text ? "agent_message_chunk" : "agent_thought_chunk";
    update["content"] = text_block(delta.text);
    update["messageId"] = text ? message_id : thought_id;
    if (auto sent = send_update(*ctx.connection, ctx.session_id, std::move(update)); !sent) {
        vlog::warn(kAgentLog, "failed to send update: {}", sent.error().chain_text());
    }
}

// Parses the model's argument text with the strict reader (bounded nesting).
std::optional<json> parse_arguments(const std::string& text) {
    auto doc = util::jdec::Document::parse(text);
    if (!doc) return std::nullopt;
    return doc->root().to_ordered_json();
}

// Creates the folder when needed and returns the file's path as text. It does blocking file work,
// so run_turn calls it through runtime::blocking.
Result<std::string> save_audio(const fs::path& folder, const std::string& name, const std::string& bytes) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return fail(util::os_error_text(ec.value()));
    ::chmod(folder.c_str(), 0700);
    const fs::path file = folder / name;
    if (auto w = sys::write_file_atomic(file, bytes, 0600); !w) return fail(w.error());
    return file.string();
}

// The tool-call update that ends a call.
json end_update_fields(const ToolOutput& out) {
    // Text and failure flag go into rawOutput beside the display content. Locations appear only if
    // the tool reported paths, so an update without them does not send an empty list.
    json fields;
    fields["status"] = out.failed ? "failed" : "completed";
    fields["content"] = json::array();
    for (const auto& c : out.content) fields["content"].push_back(c);
    json raw;
    raw["output"] = out.text;
    raw["failed"] = out.failed;
    fields["rawOutput"] = std::move(raw);
    if (!out.paths.empty()) {
        json locs = json::array();
        for (const auto& l : paths_to_locations(out.paths)) locs.push_back(location_json(l));
        fields["locations"] = std::move(locs);
    }
    return fields;
}

// Turns every outcome into a ToolOutput: bad JSON, an unknown tool, a returned error and a
// standard exception all become error text. The model reads it as the tool's answer and can react
// in the next round.
asio::awaitable<ToolOutput> obtain_output(std::shared_ptr<BuiltinAgent> agent, const TurnContext& ctx,
                                          const AssembledToolCall& call, const std::optional<json>& parsed) {
    if (!parsed) co_return ToolOutput::error(fmt::format("Invalid JSON arguments: {}", call.arguments));
    // Starts as the unknown-tool error, which stands if no set below handles the name.
    Result<ToolOutput> result = fail(fmt::format("unknown tool `{}`", call.name));
    // Whatever a tool throws (memory exhausted, a malformed value) fails its own call;
    // the turn goes on with the next one.
    try {
        if (parse_mcp_tool_name(call.name)) {
            json args = *parsed;
            std::string id = call.id, name = call.name;
            result = co_await run_mcp_tool_call(std::move(args), ctx, agent->profile, std::move(id), std::move(name));
        } else {
            for (const auto& set : agent->tool_sets) {
                if (!set->handles(call.name)) continue;
                // The tool gets copies of its own, since call and parsed belong to the caller and
                // are still used after it.
                json args = *parsed;
                std::string id = call.id, name = call.name;
                result = co_await set->call(ctx, std::move(id), std::move(name), std::move(args));
                break;
            }
        }
    } catch (const std::exception& e) {
        result = fail(e.what());
    }
    if (!result) co_return ToolOutput::error("Error: " + result.error().chain_text());
    co_return std::move(result).value();
}

}  // namespace

// ctx and messages are references held across suspensions, so the caller must keep both alive and
// leave messages alone until the coroutine ends. The value returned is the stop reason; on an
// error messages keeps what was added so far.
asio::awaitable<Result<std::string>> run_turn(std::shared_ptr<BuiltinAgent> agent, const TurnContext& ctx,
                                              std::string model, std::vector<json>& messages, std::vector<json> prompt) {
    using namespace asio::experimental::awaitable_operators;

    // Part 1: the user message.
    std::vector<std::string> saved_audio;
    if (auto scratch = session_scratch_dir(*agent, ctx.session_id)) {
        for (const json& block : prompt) {
            if (!block.is_object() || block.value("type", "") != "audio") continue;
            const std::string data = block.contains("data") && block["data"].is_string() ? block["data"].get<std::string>() : "";
            auto bytes = util::base64_decode_strict(
                util::is_valid_utf8(data) ? workspace::text::trim_white_space(data) : std::string_view(data));
            // Returning here leaves messages untouched, because the user message is added only
            // after all audio has been saved.
            if (!bytes) co_return fail("audio block is not valid base64");
            const std::string mime =
                block.contains("mimeType") && block["mimeType"].is_string() ? block["mimeType"].get<std::string>() : "";
            // A fresh id in each name keeps several recordings in one session from overwriting
            // each other.
            const std::string name = fmt::format("audio-{}.{}", new_uuid_id(), audio_file_extension(mime));
            // The lambda owns the folder, name and bytes, so the blocking job does not depend on
            // this loop's variables.
            auto writer = [folder = *scratch, name, bytes = std::move(*bytes)] { return save_audio(folder, name, bytes); };
            auto path = co_await runtime::blocking(std::move(writer));
            if (!path) co_return fail(std::move(path).error());
            saved_audio.push_back(std::move(*path));
        }
    }
    const AudioPlaceholders placeholders = agent->profile->audio_placeholders();
    const std::string plain = prompt_plain_text(prompt, placeholders);
    // The profile sees the prompt as plain text and may return a replacement, which is passed on
    // to build the message content.
    const std::optional<std::string> replacement = agent->profile->expand_command(plain, ctx.mcp);
    json user;
    user["role"] = "user";
    user["content"] = prompt_blocks_to_content(prompt, saved_audio, replacement, placeholders);
    messages.push_back(std::move(user));

    // Part 2: fixed for the whole turn.
    const LlmClient client = current_llm_client(*agent);
    const json tools = build_tool_list(agent->tool_sets, ctx.mcp.get());
    const std::uint64_t window = context_window(agent->env_prefix);

    // Part 3: the iterations.
    for (int calls = 0;;) {
        // Tested before counting, so exactly kMaxModelCalls requests are possible: with a limit of
        // 3, calls is 0, 1 and 2 on the passes that go ahead and the fourth pass stops. The
        // results of the last round are already in messages.
        if (calls >= kMaxModelCalls) co_return std::string("max_turn_requests");
        ++calls;
        // New ids per round let the client join the chunks of one reply and keep them apart from
        // the next reply; thoughts get their own id.
        const std::string message_id = new_uuid_id();
        const std::string thought_id = new_uuid_id();
        std::vector<json> copy;
        copy.reserve(messages.size());
        // Works on a copy because the markers must stay in messages, and the copy is then moved
        // into the request.
        for (const json& m : messages) copy.push_back(strip_failed_marker(m));

        if (ctx.cancel.is_cancelled()) co_return std::string("cancelled");
        // Capturing by reference works because the model call is awaited within this iteration,
        // while both ids still exist.
        DeltaCallback on_delta = [&message_id, &thought_id, &ctx](const StreamDelta& d) {
            send_stream_delta(message_id, thought_id, ctx, d);
        };
        auto cancelled = ctx.cancel.wait();
        auto model_call = stream_chat_completion(client, model, std::move(copy), tools, std::move(on_delta));
        // The first to finish wins and the other is cancelled, so a cancel interrupts a reply in
        // mid-stream. Index 0 is the cancel wait. The partial reply is not recorded then, so no
        // tool call is left open and no repair is needed.
        auto raced = co_await (std::move(cancelled) || std::move(model_call));
        if (raced.index() == 0) co_return std::string("cancelled");
        Result<Completion> completion = std::move(std::get<1>(raced));
        if (!completion) co_return fail(std::move(completion).error());

        // Recorded before any tool runs, so that the answers follow their calls. From here on, an
        // error return has to repair the history first.
        messages.push_back(build_assistant_message(*completion));
        if (completion->usage) {
            const std::uint64_t used = tokens_used(*completion->usage);
            json update;
            update["sessionUpdate"] = "usage_update";
            update["used"] = used;
            // Keeps the size from falling below the use: a window of 1000 with 1200 tokens used is
            // reported as 1200.
            update["size"] = std::max(window, used);
            if (auto sent = send_update(*ctx.connection, ctx.session_id, std::move(update)); !sent) {
                repair_tool_history(messages);
                co_return fail(std::move(sent).error());
            }
        }
        // A reply without tool calls ends the turn. The finish reason counts only here; a missing
        // or different one gives end_turn, while a reply with tool calls goes on to run them
        // whatever its reason.
        if (completion->tool_calls.empty()) {
            const auto& reason = completion->finish_reason;
            if (reason && *reason == "length") co_return std::string("max_tokens");
            if (reason && *reason == "content_filter") co_return std::string("refusal");
            co_return std::string("end_turn");
        }

        for (const AssembledToolCall& call : completion->tool_calls) {
            // The loop continues after a cancel instead of leaving, so that each remaining call
            // still gets an answer. If the cancel arrives during the first of three calls, the
            // second and third are answered here without running and without an update to the
            // client.
            if (ctx.cancel.is_cancelled()) {
                messages.push_back(build_tool_message(call.id, "Cancelled by user.", true));
                continue;
            }
            const std::optional<json> parsed = parse_arguments(call.arguments);
            // Unreadable arguments are shown as an empty object, while obtain_output reports the
            // original text in its error.
            const json raw_input = parsed ? *parsed : json::object();
            const ToolCallDescription desc = tool_call_title(agent->tool_sets, ctx.cwd, ctx.roots, call.name, raw_input);
            json start;
            start["sessionUpdate"] = "tool_call";
            start["toolCallId"] = call.id;
            start["title"] = desc.title;
            if (desc.kind != "other") start["kind"] = desc.kind;
            start["status"] = "in_progress";
            if (!desc.locations.empty()) {
                json locs = json::array();
                for (const auto& l : desc.locations) locs.push_back(location_json(l));
                start["locations"] = std::move(locs);
            }
            start["rawInput"] = raw_input;
            start["name"] = call.name;
            // The client must learn of the call before the tool runs, because later updates refer
            // to its id. If this fails the tool is not started, and the repair answers this call
            // and those after it.
            if (auto sent = send_update(*ctx.connection, ctx.session_id, std::move(start)); !sent) {
                repair_tool_history(messages);
                co_return fail(std::move(sent).error());
            }
            ToolOutput output = co_await obtain_output(agent, ctx, call, parsed);
            // This call's own message is added only below, so on failure the repair answers it as
            // well.
            if (auto sent = send_session_update(ctx, call.id, end_update_fields(output)); !sent) {
                repair_tool_history(messages);
                co_return fail(std::move(sent).error());
            }
            messages.push_back(build_tool_message(call.id, output.text, output.failed));
        }
        // Without this check, a cancel during the last allowed round would be reported as
        // max_turn_requests, since the next pass tests the limit first.
        if (ctx.cancel.is_cancelled()) co_return std::string("cancelled");
    }
}

}  // namespace ax_acp
