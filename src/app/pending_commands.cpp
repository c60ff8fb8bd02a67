// Stand-ins for the commands of subsystems that are not part of this build. Each
// keeps its declared arguments, so the refusal texts hold for every command; when a
// subsystem lands, its real entries replace these in its own area's table.
#include <nlohmann/json.hpp>

#include "app/app_commands.h"
#include "app/managed_states.h"
#include "command/arg_types.h"
#include "command/table.h"
#include "workspace/workspace_commands.h"

namespace app {

namespace {

using command::checked;
using command::Family;
using command::Mode;
using Json = nlohmann::ordered_json;
using OptText = std::optional<std::string>;
using OptCount = std::optional<std::uint64_t>;

using command::Backend;
using command::ClaudeMode;
using command::Environment;
using command::OauthProvider;
using command::OauthRedirect;

}  // namespace

void add_pending_commands(command::Table& t) {
    constexpr Mode S = Mode::Sync, T = Mode::Task;
    constexpr Family CE = Family::CommandError, ER = Family::ErrorResponse, TX = Family::Text, NO = Family::None;
    const auto app = command::app_handle();
    const auto ws = workspace::workspace_state();
    const auto agents = command::state_of<AgentHostState>(command::Context::Agents);

    // Workspaces: the hosted clone waits for the service's Git credential request.
    t.not_built("workspace_clone_vorel", T, CE, {ws},
                {checked<Environment>("env"), checked<std::string>("fullName"), checked<bool>("isPrivate"),
                 checked<std::string>("accessToken")});

    // Hosted repositories
    t.not_built("list_repos", T, ER, {}, {checked<Environment>("env"), checked<std::string>("accessToken")});
    t.not_built("publish_repo", T, CE, {ws},
                {checked<Environment>("env"), checked<std::string>("name"), checked<std::string>("repoPath"),
                 checked<bool>("isPrivate"), checked<std::string>("accessToken")});
    t.not_built("push_repo", T, CE, {ws},
                {checked<Environment>("env"), checked<std::string>("repoPath"), checked<std::string>("accessToken")});
    t.not_built("pull_repo", T, CE, {ws},
                {checked<Environment>("env"), checked<std::string>("repoPath"), checked<std::string>("accessToken")});

    // Agent host
    t.not_built("agent_backends", S, NO, {agents});
    t.not_built("agent_select_backend", S, TX, {agents}, {checked<Backend>("backend")});
    // The version of the built-in agent behind the selected backend; until the agent
    // host lands the selected backend is always "vorel-code".
    t.sync("agent_version", {agents}, [](command::Services&) { return std::string("1.7.4"); });
    // No Vorel agent sign-in can be stored before the agent providers exist.
    t.sync("agent_session_email", {}, [](command::Services&) { return nullptr; });
    t.not_built("agent_claude_set_api_key", S, TX, {}, {checked<std::string>("apiKey")});
    t.not_built("agent_claude_clear_api_key", S, TX, {});
    t.inline_<command::NoArgs>("agent_forget_account_token", {}, {checked<std::string>("accessToken")},
                               [](command::Services&, command::NoArgs) { return false; });
    t.not_built("agent_status", T, TX, {agents});
    t.not_built("agent_authenticate", T, TX, {app, agents}, {checked<std::optional<Backend>>("backend")});
    t.not_built("agent_logout", T, TX, {app, agents}, {checked<std::optional<Backend>>("backend")});
    t.not_built("agent_claude_modes", T, TX, {agents});
    t.not_built("agent_claude_set_mode", T, TX, {agents}, {checked<ClaudeMode>("mode")});
    t.not_built("agent_list_sessions", T, TX, {app, agents}, {checked<std::string>("cwd")});
    t.not_built("agent_open_session", T, TX, {app, agents},
                {checked<std::string>("cwd"), checked<bool>("fresh"), checked<OptText>("sessionId")});
    t.not_built("agent_prompt", T, TX, {app, agents}, {checked<std::string>("sessionId"), checked<std::string>("text")});
    t.not_built("agent_cancel", T, TX, {agents}, {checked<std::string>("sessionId")});
    t.not_built("agent_respond_permission", T, TX, {agents},
                {checked<std::string>("requestId"), checked<OptText>("optionId")});
    t.not_built("agent_set_config_option", T, TX, {app, agents},
                {checked<std::string>("sessionId"), checked<std::string>("configId"), checked<Json>("value")});
}

}  // namespace app
