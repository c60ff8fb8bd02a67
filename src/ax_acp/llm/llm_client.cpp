/*
 * Carries out two exchanges with a model service: a streamed chat completion and a listing of
 * model ids. For the chat, a JSON body is posted and the answer read piece by piece; bytes gather
 * in a buffer, complete lines are cut from it, and each decoded `data:` payload is merged into one
 * Completion while its text and reasoning go through a joiner to the callback. The listing is a
 * GET read whole, decoded and sorted. Each exchange builds its requests in a lambda, so that a
 * refused first attempt can be repeated once in a changed form.
 */
#include "ax_acp/llm/llm_client.h"

#include <algorithm>

#include <fmt/format.h>

#include "http/client.h"
#include "log/log.h"
#include "util/env_setting.h"
#include "util/json_decode.h"
#include "util/json_text.h"
#include "util/utf8.h"
#include "workspace/text.h"

namespace ax_acp {

using json = nlohmann::ordered_json;

namespace {

constexpr std::string_view kLlmLog = "ax_acp::llm";

// The transport's text becomes the cause and `message` the step, so the chain reads "sending
// models request: <transport text>".
Error http_error(std::string message, const http::Error& e) { return Error(e.text()).context(std::move(message)); }

}  // namespace

std::chrono::milliseconds llm_stall_timeout() { return util::env::seconds("VOREL_LLM_STALL_TIMEOUT_S", std::chrono::seconds(300)); }
std::chrono::milliseconds models_request_timeout() {
    return util::env::seconds("VOREL_MODELS_TIMEOUT_S", std::chrono::seconds(30));
}

LlmClient new_llm_client(ProviderConfig config) {
    return LlmClient{std::move(config), std::make_shared<http::Client>(http::default_options())};
}

// The parameters are taken by value because the coroutine frame must keep them across suspensions;
// `cfg` and `make_request` refer to those copies.
asio::awaitable<Result<Completion>> stream_chat_completion(LlmClient client, std::string model, std::vector<json> messages,
                                                           json tools, DeltaCallback on_delta) {
    const ProviderConfig& cfg = client.config;
    // Tested before the key: a Local configuration has no key, and the next check would wrongly
    // ask for VELT_API_KEY.
    if (cfg.kind == ProviderKind::Local) {
        co_return fail(
            "this agent was built without on-device inference; rebuild it with ax-acp's `local` feature, or choose "
            "another provider");
    }
    if (!cfg.api_key) {
        co_return fail(fmt::format("No API key configured. Set {} in the environment or run the agent's `--setup`",
                                   cfg.kind == ProviderKind::OpenAi ? "OPENAI_API_KEY" : "VELT_API_KEY"));
    }
    json body = build_request_body(model, messages, tools);
    // The body holds its own copies, so the messages need not stay in memory while the answer
    // streams. The body is kept for a possible second attempt.
    messages.clear();

    auto make_request = [&](const json& b) {
        http::Request req;
        req.method = http::Method::Post;
        req.url = cfg.base_url + "/chat/completions";
        req.headers.set("Content-Type", "application/json");
        req.headers.set("Authorization", "Bearer " + *cfg.api_key);
        req.body = util::json_text(b);
        // The bound is on silence, not on total time, so a long answer may go on as long as bytes
        // keep coming.
        req.stall = llm_stall_timeout();
        return req;
    };

    http::Request first = make_request(body);
    auto opened = co_await client.http->open(std::move(first));
    if (!opened) co_return fail(http_error("sending chat completion request", opened.error()));
    // A 400 or 422 may mean that the service does not accept `stream_options`, so the request is
    // repeated once without it. The first answer is dropped unread; if the second fails too, its
    // status and body are the ones reported.
    if (opened->status == 400 || opened->status == 422) {
        opened->body.cancel();
        body.erase("stream_options");
        http::Request second = make_request(body);
        opened = co_await client.http->open(std::move(second));
        if (!opened) co_return fail(http_error("sending chat completion request", opened.error()));
    }
    http::StreamedResponse& response = *opened;
    if (response.status < 200 || response.status > 299) {
        // A body that cannot be read counts as empty, so the status still reaches the caller with
        // a fallback message.
        auto text = co_await response.body.read_all();
        const std::string raw = text ? std::move(*text) : std::string();
        co_return fail(parse_llm_error_body("LLM endpoint", static_cast<std::uint16_t>(response.status), raw));
    }

    Completion completion;
    std::string buffer;
    // What one read delivered goes on as one delta per run of a kind: a fast stream
    // costs an update per read, not per event, and nothing waits past its read. So a
    // joined delta is bounded as a read is (about 1 MiB, or one line longer than that).
    DeltaJoiner joined(on_delta);
    for (;;) {
        // Runs before the wait, so the callback has everything from the last read even when the
        // next one stalls or fails.
        joined.flush();
        auto piece = co_await response.body.next();
        if (!piece) co_return fail(http_error("reading response stream", piece.error()));
        if (!*piece) break;
        // Only the new bytes can end the unfinished line: the search starts there.
        size_t from = buffer.size();
        buffer += **piece;
        size_t start = 0;
        // With "ab" left over and "c\nde\n" just read, `from` is 2; line feeds are found at 3 and
        // 6, the lines are "abc" and "de", and `start` ends at 7, the whole buffer.
        for (;;) {
            size_t nl = buffer.find('\n', from);
            if (nl == std::string::npos) break;
            from = nl + 1;
            // Converting whole lines, not reads, keeps a character whose bytes were split between
            // two reads intact.
            std::string line = util::utf8_lossy(std::string_view(buffer).substr(start, nl - start));
            start = nl + 1;
            std::string_view trimmed = workspace::text::trim_white_space(line);
            // Blank separator lines and other event-stream fields are passed over.
            if (!trimmed.starts_with("data:")) continue;
            std::string_view payload = workspace::text::trim_white_space(trimmed.substr(5));
            // The end marker finishes the call without waiting for the connection to close. This
            // path never returns to the loop's head, hence its own flush.
            if (payload == "[DONE]") {
                joined.flush();
                response.body.cancel();
                co_return completion;
            }
            auto chunk = parse_chunk(payload);
            if (!chunk) {
                // One bad chunk does not end the answer; it is logged and the stream goes on.
                vlog::warn(kLlmLog, "skipping unparseable chunk ({}): {}", chunk.error(), payload);
                continue;
            }
            merge_chunk(completion, *chunk, joined);
        }
        // Erasing once per read avoids shifting the tail for each line. What remains has no line
        // feed, which is why the next search can start at its end.
        buffer.erase(0, start);
        // After the erase only an unfinished line is left, so the limit measures that line and not
        // the size of the read.
        if (buffer.size() > kMaxStreamLine) {
            joined.flush();
            response.body.cancel();
            co_return fail(Error("line too long").context("reading response stream"));
        }
    }
    co_return completion;  // the read that found the end flushed what was pending
}

namespace {

struct ModelInfo {
    std::string id;
    std::optional<std::string> owned_by;
};

struct ModelsResponse {
    std::vector<ModelInfo> data;
};

util::jdec::Status decode_value(const util::jdec::Value& v, ModelInfo& out) {
    return util::jdec::decode_record(v, "struct ModelInfo",
                                     {util::jdec::field("id", out.id), util::jdec::field("owned_by", out.owned_by)});
}

util::jdec::Status decode_value(const util::jdec::Value& v, ModelsResponse& out) {
    return util::jdec::decode_record(v, "struct ModelsResponse", {util::jdec::field("data", out.data)});
}

}  // namespace

asio::awaitable<Result<std::vector<std::string>>> fetch_model_ids(LlmClient client) {
    const ProviderConfig& cfg = client.config;
    auto make_request = [&](bool with_key) {
        http::Request req;
        req.method = http::Method::Get;
        req.url = cfg.base_url + "/models";
        // A missing key is no error here, unlike in the chat call: the request just goes out
        // unsigned.
        if (with_key && cfg.api_key) req.headers.set("Authorization", "Bearer " + *cfg.api_key);
        req.timeout = models_request_timeout();
        return req;
    };
    http::Request first = make_request(true);
    auto answer = co_await client.http->send(std::move(first));
    if (!answer) co_return fail(http_error("sending models request", answer.error()));
    // The list may be open even where this key is refused, so a signed request answered with 401
    // or 403 is repeated without it. Without a key the first request was already unsigned, and a
    // repeat would change nothing.
    if (cfg.api_key && (answer->status == 401 || answer->status == 403)) {
        http::Request second = make_request(false);
        answer = co_await client.http->send(std::move(second));
        if (!answer) co_return fail(http_error("sending models request", answer.error()));
    }
    if (answer->status < 200 || answer->status > 299) {
        co_return fail(parse_llm_error_body("models endpoint", static_cast<std::uint16_t>(answer->status), answer->body));
    }
    auto decoded = util::jdec::decode_text<ModelsResponse>(answer->body);
    if (!decoded) co_return fail(Error(decoded.error().text()).context("parsing models response"));
    // Duplicate ids are kept, in the order the service sent them.
    std::stable_sort(decoded->data.begin(), decoded->data.end(),
                     [](const ModelInfo& a, const ModelInfo& b) { return a.id < b.id; });
    std::vector<std::string> ids;
    for (auto& m : decoded->data) ids.push_back(std::move(m.id));
    co_return ids;
}

}  // namespace ax_acp
