#include "agent_host/prompt_turn.h"

#include <string_view>
#include <system_error>

#include <asio/error.hpp>

#include "ax_acp/protocol.h"
#include "log/log.h"
#include "runtime/allocator.h"

namespace agent_host {

namespace {

// The answer's stop reason when it is one of the protocol's.
std::optional<std::string> stop_reason(const Json& answer) {
    static const std::string_view kReasons[] = {"end_turn", "max_tokens", "max_turn_requests", "refusal", "cancelled"};
    if (!answer.is_object()) return std::nullopt;
    auto it = answer.find("stopReason");
    if (it == answer.end() || !it->is_string()) return std::nullopt;
    for (auto r : kReasons)
        if (it->get_ref<const std::string&>() == r) return std::string(r);
    return std::nullopt;
}

}  // namespace

asio::awaitable<void> run_prompt_turn(HostWindow window, jsonrpc::Connection handle, std::string session_id,
                                      std::string event, Json request) {
    // A turn cancelled as its connection ends reports what an ended connection
    // reports: the answer can no longer come.
    jsonrpc::Result answer = util::unexpected(jsonrpc::Error::never_received(acp::agent_method::session_prompt));
    try {
        answer = co_await handle.request(acp::agent_method::session_prompt, std::move(request));
    } catch (const std::system_error& e) {
        if (e.code() != asio::error::operation_aborted) throw;
    }
    Json payload = Json::object();
    payload["session_id"] = session_id;
    payload["stop_reason"] = nullptr;
    payload["error"] = nullptr;
    if (!answer) {
        payload["error"] = protocol_error_text(answer.error());
    } else if (auto reason = stop_reason(*answer)) {
        payload["stop_reason"] = *reason;
    } else {
        payload["error"] = "the agent's answer to session/prompt has no stopReason the protocol knows";
    }
    if (auto err = window.emit(event, payload)) vlog::error(kClientLogTarget, "Failed to emit agent turn end: {}", *err);
    // A long reply leaves the allocator holding what its updates used on the way.
    runtime::release_free_memory_soon();
}

}  // namespace agent_host
