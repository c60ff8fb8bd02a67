#include "app/setup.h"

#include <memory>
#include <optional>

#include "account/oauth_sign_in.h"
#include "app/managed_states.h"
#include "app/setting.h"
#include "framework/app.h"
#include "log/log.h"
#include "sys/atomic_file.h"
#include "vorel_agent/common/browser.h"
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

util::Expected<void, std::string> setup_callback(framework::App& app, const EarlyPreparation* early) {
    vlog::info("vorel_lib", "Vorel has started");
    auto agents = std::make_shared<AgentHostState>();
    if (auto dir = app.app_data_dir()) agents->app_data_dir = *dir;
    app.manage(agents);
    auto dir = app.app_data_dir();
    if (!dir) return util::unexpected(dir.error());
    app.manage(std::make_shared<workspace::WorkspaceState>(*dir));
    app.manage(std::make_shared<account::OauthPending>());
    // The agents' sign-ins open the system browser through the window's opener.
    vorel_agent::set_browser_launcher([&app](const std::string& url, std::function<void(bool)> done) {
        app.open_url(url, [done = std::move(done)](std::optional<std::string> error) { done(!error.has_value()); });
    });
    app.add_plugin(std::make_unique<framework::NamedPlugin>("global-shortcut"));
    return setup(app, early);
}

}  // namespace app
