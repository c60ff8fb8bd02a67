/*
 * Supplies the agent with what is particular to the Vorel backend: service address, MCP server
 * entry, prompt, tools and model settings. The server list and the provider settings load the
 * stored credentials at each call, so a new sign-in or a logout shows the next time they are asked
 * for. The profile itself keeps only the command flag and the workspace tools.
 */
#include "vorel_agent/vorel/profile.h"

#include "ax_acp/llm/settings.h"
#include "ax_acp/tools/no_command_tools.h"
#include "vorel_agent/common/settings.h"
#include "vorel_agent/vorel/credentials.h"
#include "vorel_agent/vorel/prompt.h"

namespace vorel_agent::vorel {

std::string cloud_base_url() {
    if (auto v = env_non_blank("VOREL_CLOUD_URL")) return strip_trailing_slashes(*v);
    return strip_trailing_slashes(product_origin() + "/api/v1");
}

std::vector<nlohmann::ordered_json> official_mcp_servers() {
    // The match is exact, so "OFF" or "no" leaves the server on. Testing this first spares the
    // file read.
    if (auto off = env_text("VOREL_MCP_OFFICIAL"); off && (*off == "0" || *off == "false" || *off == "off")) return {};
    auto creds = load_credentials();
    if (!creds) return {};
    std::string url;
    if (auto v = env_non_blank("VOREL_MCP_URL")) {
        // Used as given, trailing slashes included, unlike the address derived from the cloud URL
        // below.
        url = *v;
    } else {
        url = cloud_base_url() + "/mcp";
    }
    nlohmann::ordered_json header = {{"name", "Authorization"}, {"value", "Bearer " + creds->access_token}};
    nlohmann::ordered_json server = {{"type", "http"},
                                     {"name", "vorel"},
                                     {"url", url},
                                     {"headers", nlohmann::ordered_json::array({header})}};
    return {server};
}

std::string VorelProfile::system_prompt(const ax_acp::SystemPromptContext& ctx) const {
    return vorel_system_prompt(commands_allowed_, ctx);
}

// The flag passed here also goes to the prompt, so tools and instructions start from the same
// answer on commands.
std::vector<std::shared_ptr<ax_acp::ToolSet>> VorelProfile::tool_sets() const {
    return ax_acp::profile_tool_sets(commands_allowed_, workspace_tools_);
}

std::vector<ax_acp::AvailableCommand> VorelProfile::slash_commands(const std::shared_ptr<ax_acp::McpBridge>&) const {
    return {{"init", "Create or improve AGENTS.md for this repository", std::string()}};
}

std::optional<std::string> VorelProfile::expand_command(const std::string& text,
                                                        const std::shared_ptr<ax_acp::McpBridge>&) const {
    return expand_init(text);
}

ax_acp::AuthMethod VorelSignIn::auth_method() const {
    return {"vorel", "Sign in to Vorel Code",
            "Opens " + product_domain() + " in your browser to sign in to Vorel Code Cloud."};
}

std::optional<ax_acp::ProviderConfig> VorelSignIn::provider_config() const {
    auto creds = load_credentials();
    if (!creds) return std::nullopt;
    const std::string key = ax_acp::format_env_key(ax_acp::vorel_agent_info().env_prefix, "MODEL");
    ax_acp::ProviderConfig cfg;
    cfg.base_url = cloud_base_url();
    // A blank model variable counts as unset and gives the default model.
    cfg.model = env_non_blank(key.c_str()).value_or(ax_acp::vorel_agent_info().default_model);
    cfg.api_key = std::move(creds->access_token);
    cfg.kind = ax_acp::ProviderKind::OpenAi;
    return cfg;
}

// Reports success also when there was no file to delete. As a coroutine it does nothing until it
// is awaited.
asio::awaitable<util::Expected<void, std::string>> VorelSignIn::logout() const {
    (void)clear_credentials();
    co_return util::Expected<void, std::string>{};
}

}  // namespace vorel_agent::vorel
