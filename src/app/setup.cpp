#include "app/setup.h"

#include <memory>
#include <optional>

#include <nlohmann/json.hpp>

#include "account/oauth_sign_in.h"
#include "agent_host/host_state.h"
#include "app/managed_states.h"
#include "app/setting.h"
#include "framework/app.h"
#include "log/log.h"
#include "sys/atomic_file.h"
#include "util/json_text.h"
#include "workspace/state.h"

namespace app {

std::optional<EarlyPreparation> prepare_environment_early(const std::string& identifier) {
    auto dir = framework::app_data_dir_for(identifier);
    if (!dir) return std::nullopt;
    return EarlyPreparation{*dir, prepare_application_filesystem(*dir)};
}

static util::Expected<void, std::string> setup(framework::App& app, const EarlyPreparation* early) {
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
    // Temporaries of saves that a crash cut short; the repositories and the model
    // cache are not ours to sweep here (a repository's folder is swept when saved to).
    sys::remove_leftover_temporaries_below(*dir, 2, {"repos", "models", "logs"});
    init_stored_setting(app);
    return {};
}

// The agent host, first of the managed states. Events and pages go through the
// application; the providers' stored sign-ins are reached through the hooks' defaults
// until the providers are part of this build.
static std::shared_ptr<agent_host::AgentHostState> make_agent_host_state(framework::App& app) {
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
    return std::make_shared<agent_host::AgentHostState>(agent_host::ProviderHooks{},
                                                        agent_host::load_host_settings(data_dir), std::move(window));
}

util::Expected<void, std::string> setup_callback(framework::App& app, const EarlyPreparation* early) {
    vlog::info("vorel_lib", "Vorel has started");
    app.manage(make_agent_host_state(app));
    auto dir = app.app_data_dir();
    if (!dir) return util::unexpected(dir.error());
    app.manage(std::make_shared<workspace::WorkspaceState>(*dir));
    app.manage(std::make_shared<account::OauthPending>());
    app.add_plugin(std::make_unique<framework::NamedPlugin>("global-shortcut"));
    return setup(app, early);
}

}  // namespace app
