/*
 * Assembles the built-in agent from a profile and serves its shared parts: the model client, the
 * client's initialize request and the model list. Callers get a copy of the model client, made
 * under its lock, so a reload can replace it while a request still uses the old one. A reload that
 * swaps the client also clears the model list and raises its generation. list_models compares that
 * generation before it caches what it gathered.
 */
#include "ax_acp/agent/agent.h"

#include <algorithm>
#include <cstdlib>

#include "ax_acp/agent/log_target.h"
#include "ax_acp/llm/settings.h"
#include "log/log.h"
#include "util/utf8.h"
#include "workspace/text.h"

namespace ax_acp {

// The first three fields stay empty because the agent keeps only the last three from its profile's
// info.
AgentInfo BuiltinAgent::identity() const { return AgentInfo{"", "", "", env_prefix, data_dir_name, default_model}; }

std::shared_ptr<BuiltinAgent> build_agent(std::shared_ptr<const AgentProfile> profile, bool default_auto_approve,
                                          std::string host_label) {
    const AgentInfo info = profile->info();
    const std::filesystem::path data_dir = data_dir_or_temp(info);
    auto agent = std::make_shared<BuiltinAgent>(data_dir / "sessions");
    // Saves that a kill cut short left their temporaries behind.
    agent->store.remove_leftover_temporaries();
    agent->data_dir = data_dir;
    agent->auth = profile->auth();
    agent->tool_sets = profile->tool_sets();
    agent->env_prefix = info.env_prefix;
    agent->data_dir_name = info.data_dir_name;
    agent->default_model = info.default_model;
    agent->provider = new_llm_client(resolve_provider_config(agent->auth.get(), info));
    agent->host_label = std::move(host_label);
    agent->default_auto_approve = default_auto_approve;
    // The profile is moved last because auth, tool sets and info are all read through it above.
    agent->profile = std::move(profile);
    return agent;
}

LlmClient current_llm_client(const BuiltinAgent& agent) {
    std::lock_guard lock(agent.provider_mu);
    return agent.provider;
}

std::string current_model_id(const BuiltinAgent& agent) {
    std::lock_guard lock(agent.provider_mu);
    return agent.provider.config.model;
}

bool provider_ready(const BuiltinAgent& agent) {
    std::lock_guard lock(agent.provider_mu);
    // A local provider counts as ready without an API key; any other kind needs one.
    return agent.provider.config.api_key.has_value() || agent.provider.config.kind == ProviderKind::Local;
}

bool reload_provider_if_changed(BuiltinAgent& agent) {
    ProviderConfig fresh = resolve_provider_config(agent.auth.get(), agent.identity());
    if (current_llm_client(agent).config != fresh) {
        vlog::info(kAgentLog, "credentials changed; reloading provider {}", display_name(fresh.kind));
        LlmClient replacement = new_llm_client(std::move(fresh));
        {
            // The replacement is built before the lock is taken, so the lock covers just the swap.
            // The scope must close before provider_ready below, which takes provider_mu itself:
            // std::mutex is not recursive.
            std::lock_guard lock(agent.provider_mu);
            agent.provider = std::move(replacement);
        }
        // Clearing has to follow the swap. A list_models that reads the new generation is then
        // sure to copy the new client; in the reverse order it could pair the new generation with
        // the old client and cache the wrong list.
        clear_model_cache(agent);
    }
    return provider_ready(agent);
}

void clear_model_cache(BuiltinAgent& agent) {
    std::lock_guard lock(agent.model_cache_mu);
    agent.model_cache.reset();
    // Raised even when nothing was cached, since a fetch may be under way. If list_models noted
    // generation 4 and this makes it 5, its caller still gets the list but the cache stays empty.
    ++agent.model_cache_generation;
}

void store_client_info(BuiltinAgent& agent, nlohmann::ordered_json initialize_request) {
    std::lock_guard lock(agent.client_init_mu);
    agent.client_init = std::move(initialize_request);
}

std::optional<std::filesystem::path> session_scratch_dir(const BuiltinAgent& agent, std::string_view session_id) {
    // The id becomes a folder name in the path, so an invalid one gives no path at all. The folder
    // itself is not created here.
    if (!is_valid_session_id(session_id)) return std::nullopt;
    return agent.data_dir / "scratch" / std::string(session_id);
}

asio::awaitable<std::vector<std::string>> list_models(std::shared_ptr<BuiltinAgent> agent) {
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(agent->model_cache_mu);
        if (agent->model_cache) co_return *agent->model_cache;
        generation = agent->model_cache_generation;
    }
    LlmClient client = current_llm_client(*agent);
    const std::string current = client.config.model;

    std::vector<std::string> list;
    std::optional<std::vector<std::string>> from_profile;
    if (agent->auth) from_profile = agent->auth->models();
    // A list from the profile, even an empty one, keeps the environment variable from being read.
    // An empty list still leads on to the fetch below.
    if (from_profile) {
        list = *from_profile;
    } else {
        const std::string key = format_env_key(agent->env_prefix, "MODELS");
        if (const char* v = std::getenv(key.c_str()); v != nullptr && util::is_valid_utf8(v)) {
            std::string_view rest = v;
            // Splits at commas and drops empty pieces: "a,,b" gives "a" and "b". Without a further
            // comma, substr takes the whole rest and the loop ends after that piece.
            for (;;) {
                size_t comma = rest.find(',');
                std::string_view piece = workspace::text::trim_white_space(rest.substr(0, comma));
                if (!piece.empty()) list.emplace_back(piece);
                if (comma == std::string_view::npos) break;
                rest.remove_prefix(comma + 1);
            }
        }
    }
    // A local provider is not queried; with no configured models its list holds just the current
    // one.
    if (list.empty() && client.config.kind != ProviderKind::Local) {
        // No lock is held here: the request is bounded, and a clear meanwhile
        // keeps this answer out of the cache.
        auto fetched = co_await fetch_model_ids(client);
        if (fetched) {
            list = std::move(*fetched);
        } else {
            vlog::warn(kAgentLog, "listing models failed, offering only {}: {}", current, fetched.error().chain_text());
        }
    }
    // The current model goes to the front only when it is missing; otherwise the order stays as it
    // came. After a failed fetch this leaves a list of one.
    if (std::find(list.begin(), list.end(), current) == list.end()) list.insert(list.begin(), current);
    {
        std::lock_guard lock(agent->model_cache_mu);
        if (agent->model_cache_generation == generation) agent->model_cache = list;
    }
    co_return list;
}

}  // namespace ax_acp
