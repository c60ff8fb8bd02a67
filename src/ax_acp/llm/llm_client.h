// The agent's model client: a provider configuration paired with an HTTP client of
// its own. Copies share the connection pool. `stream_chat_completion` streams one
// chat completion, reporting the text and reasoning of each read as soon as it is
// parsed, consecutive events of one kind joined into one delta.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "ax_acp/error.h"
#include "ax_acp/llm/completion.h"
#include "ax_acp/llm/provider_config.h"

namespace http {
class Client;
}

namespace ax_acp {

// A line longer than this without a line feed fails the call ("line too long").
inline constexpr std::size_t kMaxStreamLine = std::size_t{8} << 20;

struct LlmClient {
    ProviderConfig config;
    std::shared_ptr<http::Client> http;
};

// Bounds of the model service's requests, from the settings:
// VOREL_LLM_STALL_TIMEOUT_S (no byte for that long ends a stream, default 300) and
// VOREL_MODELS_TIMEOUT_S (the whole model-list request, default 30).
std::chrono::milliseconds llm_stall_timeout();
std::chrono::milliseconds models_request_timeout();

LlmClient new_llm_client(ProviderConfig config);

using DeltaCallback = std::function<void(const StreamDelta&)>;

asio::awaitable<Result<Completion>> stream_chat_completion(LlmClient client, std::string model,
                                                           std::vector<nlohmann::ordered_json> messages,
                                                           nlohmann::ordered_json tools, DeltaCallback on_delta);

// GET <base>/models: identifiers sorted by byte order, or the error for the log line.
asio::awaitable<Result<std::vector<std::string>>> fetch_model_ids(LlmClient client);

}  // namespace ax_acp
