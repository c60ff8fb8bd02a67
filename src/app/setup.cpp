#include "app/setup.h"

#include <cstdlib>
#include <memory>
#include <optional>

#include <nlohmann/json.hpp>

#include "account/oauth_sign_in.h"
#include "agent_host/claude_cli.h"
#include "agent_host/host_state.h"
#include "agent_host/session_owners.h"
#include "app/managed_states.h"
#include "ax_acp/agent/profile.h"
#include "ax_acp/llm/settings.h"
#include "ax_acp/server/in_process_agent.h"
#include "ax_acp/tools/no_command_tools.h"
#include "ax_acp/tools/workspace_tools.h"
#include "vorel_agent/claude/credentials.h"
#include "vorel_agent/claude/profile.h"
#include "vorel_agent/velt/profile.h"
#include "vorel_agent/vorel/credentials.h"
#include "vorel_agent/vorel/profile.h"
#include "app/setting.h"
#include "framework/app.h"
#include "log/log.h"
#include "sys/atomic_file.h"
#include "sys/descriptor_limit.h"
#include "util/os_error.h"
#include "util/json_text.h"
#include "vorel_agent/common/browser.h"
#include "workspace/state.h"

namespace app {

std::optional<EarlyPreparation> prepare_environment_early(const std::string& identifier) {
    auto dir = framework::app_data_dir_for(identifier);
    if (!dir) return std::nullopt;
    return EarlyPreparation{*dir, prepare_application_filesystem(*dir)};
}

static util::Expected<void, std::string> setup(framework::App& app, const EarlyPreparation* early) {
    // Every connection, child and pack file draws on one table of descriptors; the
    // desktop's soft limit would let a local burst of connections starve the rest.
    if (auto raised = sys::raise_descriptor_limit(); !raised)
        vlog::warn("vorel_lib::setup", "Could not raise the descriptor limit: {}", util::os_error_text(raised.error()));
    vlog::debug("vorel_lib::setup", "App identifier: {}", app.context().identifier);
    if (vlog::enabled(vlog::Level::Debug)) {
        auto dir = app.app_data_dir();
        vlog::debug("vorel_lib::setup", "App data dir: {}",
                    dir ? "Ok(" + debug_path(*dir) + ")" : "Err(" + dir.error() + ")");
    }
    auto dir = app.app_data_dir();
    if (!dir) return util::unexpected(dir.error());
    FilesystemOutcome prepared =
        early && early->dir == *dir ? early->outcome : prepare_application_filesystem(*dir);
    if (auto r = setup_application_filesystem(*dir, prepared); !r) return r;
    // Temporaries of saves that a crash cut short, in the folders that are ours alone:
    // the repositories and the model cache are not, and are never swept.
    sys::remove_leftover_temporaries_below(*dir, 2, {"repos", "models", "logs"});
    // The same for the agent host's own file in the agent's data folder, and the
    // built-in agents' sessions that a kill left without an owner.
    agent_host::remove_session_owners_leftovers(agent_host::session_owners_path());
    agent_host::sweep_unowned_sessions(
        agent_host::session_owners_path(),
        {{agent_host::Backend::VorelCode, ax_acp::data_dir_or_temp(ax_acp::vorel_agent_info())},
         {agent_host::Backend::VeltCode, ax_acp::data_dir_or_temp(ax_acp::velt_agent_info())},
         {agent_host::Backend::Claude, ax_acp::data_dir_or_temp(ax_acp::claude_agent_info())}});
    init_stored_setting(app);
    return {};
}

// The provider profile of a backend. Inside an app sandbox or a snap the agent is
// offered no command tool.
static std::shared_ptr<ax_acp::AgentProfile> make_agent_profile(agent_host::Backend backend) {
    const bool commands = ax_acp::commands_allowed();
    auto tools = std::make_shared<ax_acp::WorkspaceTools>();
    if (backend == agent_host::Backend::VorelCode) return std::make_shared<vorel_agent::vorel::VorelProfile>(commands, tools);
    if (backend == agent_host::Backend::VeltCode) return std::make_shared<vorel_agent::velt::VeltProfile>(commands, tools);
    return std::make_shared<vorel_agent::claude::ClaudeProfile>(commands, tools);
}

// What the host uses of the providers: the stored sign-ins and the Claude key, the
// status of a backend's sign-in and the built-in agent itself.
static agent_host::ProviderHooks provider_hooks() {
    agent_host::ProviderHooks h;
    h.session_email = [] {
        auto creds = vorel_agent::vorel::load_credentials();
        return creds ? creds->email : std::nullopt;
    };
    h.stored_access_token = [] { return vorel_agent::vorel::stored_access_token(); };
    h.clear_credentials = [] { return vorel_agent::vorel::clear_credentials(); };
    h.save_claude_api_key = [](const std::string& key) {
        return vorel_agent::claude::save_claude_credentials(key, std::nullopt);
    };
    h.clear_claude_api_key = [] { return vorel_agent::claude::clear_claude_api_key(); };
    h.vorel_mcp_servers = [] {
        auto list = nlohmann::ordered_json::array();
        for (auto& s : vorel_agent::vorel::official_mcp_servers()) list.push_back(std::move(s));
        return list;
    };
    h.profile_status = [](agent_host::Backend backend) {
        auto profile = make_agent_profile(backend);
        auto auth = profile->auth();
        std::optional<ax_acp::ProviderConfig> config =
            auth ? auth->provider_config() : std::optional(ax_acp::load_provider_config(profile->info()));
        if (config) return agent_host::ProviderHooks::ProfileStatus{config->api_key.has_value(), config->model};
        return agent_host::ProviderHooks::ProfileStatus{false, profile->info().default_model};
    };
    h.in_process = [](agent_host::Backend backend) {
        agent_host::InProcessLaunch launch;
        launch.title = make_agent_profile(backend)->info().title;
        // Every start builds a fresh profile and agent.
        launch.run = [backend](std::unique_ptr<jsonrpc::Duplex> end, std::string host_title) {
            return ax_acp::run_in_process_agent(std::move(end), make_agent_profile(backend), std::move(host_title),
                                                false);
        };
        return launch;
    };
    return h;
}

// The agent host, first of the managed states. Events and pages go through the
// application. The providers' folders are fixed to the agents' data folders first.
static std::shared_ptr<agent_host::AgentHostState> make_agent_host_state(
    framework::App& app, std::shared_ptr<workspace::WorkspaceState> workspace) {
    if (auto dir = ax_acp::resolve_data_dir(ax_acp::vorel_agent_info())) vorel_agent::vorel::set_credentials_dir(*dir);
    if (auto dir = ax_acp::resolve_data_dir(ax_acp::claude_agent_info())) vorel_agent::claude::set_claude_config_dir(*dir);
    agent_host::HostWindow window;
    window.emit = [&app](const std::string& event, const nlohmann::ordered_json& payload) -> std::optional<std::string> {
        app.emit(event, util::json_text(payload));
        return std::nullopt;
    };
    window.open_url = [&app](const std::string& url, std::function<void(std::optional<std::string>)> done) {
        app.open_url(url, std::move(done));
    };
    std::optional<std::filesystem::path> data_dir;
    if (auto dir = app.app_data_dir()) data_dir = *dir;
    auto hooks = provider_hooks();
    // The external Claude adapter installs below the application-data folder.
    agent_host::claude_cli::use_claude_cli(
        hooks, std::make_shared<agent_host::claude_cli::ClaudeCli>(agent_host::claude_cli::load_settings(data_dir)));
    return std::make_shared<agent_host::AgentHostState>(std::move(hooks), agent_host::load_host_settings(data_dir),
                                                        std::move(window), std::move(workspace));
}

util::Expected<void, std::string> setup_callback(framework::App& app, const EarlyPreparation* early) {
    vlog::info("vorel_lib", "Vorel has started");
    auto dir = app.app_data_dir();
    if (!dir) return util::unexpected(dir.error());
    // The agent host roots sessions only in the repository the workspace has open.
    auto workspace = std::make_shared<workspace::WorkspaceState>(*dir);
    app.manage(make_agent_host_state(app, workspace));
    app.manage(workspace);
    app.manage(std::make_shared<account::OauthPending>());
    // The agents' sign-ins open the system browser through the window's opener.
    vorel_agent::set_browser_launcher([&app](const std::string& url, std::function<void(bool)> done) {
        app.open_url(url, [done = std::move(done)](std::optional<std::string> error) { done(!error.has_value()); });
    });
    app.add_plugin(std::make_unique<framework::NamedPlugin>("global-shortcut"));
    return setup(app, early);
}

}  // namespace app
