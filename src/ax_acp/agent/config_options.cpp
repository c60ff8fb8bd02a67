/*
 * Builds the list of options a session offers and applies a change to one of them. The models come
 * from list_models, and the auto-approve toggle appears only when the client's stored initialize
 * request announces support for it. A change first restores the session, then checks the value,
 * updates the live session under live_mu and answers with the whole list, built afresh from the
 * session's settings.
 */
#include "ax_acp/agent/config_options.h"

#include <algorithm>

#include <fmt/format.h>

#include "ax_acp/agent/log_target.h"
#include "log/log.h"

namespace ax_acp {

using json = nlohmann::ordered_json;

namespace {

// Only an object counts: {"boolean": {}} passes, while {"boolean": true} and {"boolean": null} do
// not.
bool present(const json& parent, const char* key) {
    if (!parent.is_object()) return false;
    auto it = parent.find(key);
    return it != parent.end() && it->is_object();
}
}  // namespace

bool client_capability_check(const BuiltinAgent& agent) {
    // Held to the end because the references below point into client_init, which store_client_info
    // may replace.
    std::lock_guard lock(agent.client_init_mu);
    if (!agent.client_init) return false;
    const json& init = *agent.client_init;
    if (!present(init, "clientCapabilities")) return false;
    // Indexing a const JSON object with a missing key is undefined behaviour, so each level is
    // checked with present() before it is indexed.
    const json& caps = init["clientCapabilities"];
    if (!present(caps, "session")) return false;
    const json& session = caps["session"];
    if (!present(session, "configOptions")) return false;
    return present(session["configOptions"], "boolean");
}

// The arguments are taken by value so that they live in the coroutine's frame while list_models
// waits.
asio::awaitable<json> build_config_options(std::shared_ptr<BuiltinAgent> agent, std::string model, bool auto_approve) {
    const std::vector<std::string> models = co_await list_models(agent);
    json choices = json::array();
    for (const auto& id : models) {
        json choice;
        choice["value"] = id;
        choice["name"] = id;
        choices.push_back(std::move(choice));
    }
    json model_option;
    model_option["id"] = "model";
    model_option["name"] = "Model";
    model_option["category"] = "model";
    model_option["type"] = "select";
    model_option["currentValue"] = std::move(model);
    model_option["options"] = std::move(choices);
    json options = json::array();
    options.push_back(std::move(model_option));
    // The same check guards the change in set_config_option, so a client can set the toggle only
    // if it is also offered it.
    if (client_capability_check(*agent)) {
        json toggle;
        toggle["id"] = "auto_approve";
        toggle["name"] = "Auto-approve actions";
        toggle["description"] = "Run tools that change things without asking for permission";
        toggle["type"] = "boolean";
        toggle["currentValue"] = auto_approve;
        options.push_back(std::move(toggle));
    }
    co_return options;
}

asio::awaitable<RpcResult<json>> session_config_options(std::shared_ptr<BuiltinAgent> agent, std::string session_id) {
    auto settings = session_settings(*agent, session_id);
    if (!settings) co_return util::unexpected(unknown_session_error(session_id));
    co_return co_await build_config_options(agent, std::move(settings->model), settings->auto_approve);
}

asio::awaitable<RpcResult<json>> set_config_option(std::shared_ptr<BuiltinAgent> agent, std::string session_id,
                                                   std::string config_id, json value) {
    // Comes before the option is looked at, so a failed restore is reported ahead of a bad option
    // or value.
    if (auto restored = co_await restore_session(agent, session_id); !restored)
        co_return util::unexpected(std::move(restored).error());
    if (config_id == "model") {
        if (!value.is_string()) co_return util::unexpected(RpcError::invalid_params("model must be a value id"));
        const std::string model = value.get<std::string>();
        const std::vector<std::string> models = co_await list_models(agent);
        // The id must match a listed model exactly; a refused one leaves the session's model as it
        // was.
        if (std::find(models.begin(), models.end(), model) == models.end())
            co_return util::unexpected(RpcError::invalid_params(fmt::format("unknown model {}", model)));
        {
            // The session is looked up only now because it may have gone while list_models waited.
            // The scope ends before persist_session, so live_mu is not held across a suspension.
            std::lock_guard lock(agent->live_mu);
            auto it = agent->live_sessions.find(session_id);
            if (it == agent->live_sessions.end()) co_return util::unexpected(unknown_session_error(session_id));
            it->second.model = model;
        }
        co_await persist_session(agent, session_id);
        vlog::info(kAgentLog, "session {} now uses model {}", session_id, model);
    } else if (config_id == "auto_approve" && client_capability_check(*agent)) {
        if (!value.is_boolean()) co_return util::unexpected(RpcError::invalid_params("auto_approve must be a boolean"));
        const bool on = value.get<bool>();
        {
            std::lock_guard lock(agent->live_mu);
            auto it = agent->live_sessions.find(session_id);
            if (it == agent->live_sessions.end()) co_return util::unexpected(unknown_session_error(session_id));
            // The flag is a shared atomic, so other holders of the same pointer see the new value
            // without taking live_mu.
            it->second.auto_approve->store(on);
        }
        vlog::info(kAgentLog, "session {} auto-approve {}", session_id, on ? "true" : "false");
    } else {
        co_return util::unexpected(RpcError::invalid_params(fmt::format("unknown config option {}", config_id)));
    }
    co_return co_await session_config_options(agent, session_id);
}

}  // namespace ax_acp
