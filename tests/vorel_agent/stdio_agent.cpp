// The in-process agent task served over this program's standard input and output,
// for the protocol SDK's client in the tests: argv[1] names the profile ("vorel",
// "velt", "claude", or "bare": the agent core with no sign-in of its own). Settings
// come from the environment as in the application, and the sign-ins open the
// browser through the application's opener (the desktop's default handler).
#include <glib.h>
#include <signal.h>
#include <unistd.h>

#include <future>
#include <iostream>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/signal_set.hpp>
#include <asio/use_future.hpp>

#include "ax_acp/llm/settings.h"
#include "ax_acp/server/in_process_agent.h"
#include "ax_acp/tools/no_command_tools.h"
#include "ax_acp/tools/workspace_tools.h"
#include "framework/core_plugins.h"
#include "framework/main_thread.h"
#include "jsonrpc/duplex.h"
#include "process/live_groups.h"
#include "runtime/asio_runtime.h"
#include "vorel_agent/claude/credentials.h"
#include "vorel_agent/claude/profile.h"
#include "vorel_agent/common/browser.h"
#include "vorel_agent/velt/profile.h"
#include "vorel_agent/vorel/credentials.h"
#include "vorel_agent/vorel/profile.h"

namespace {

// A profile with only what every profile must give: its settings and key come from
// the environment and its env file, and the terminal method is its sign-in.
class BareProfile final : public ax_acp::AgentProfile {
public:
    explicit BareProfile(std::shared_ptr<ax_acp::ToolSet> tools) : tools_(std::move(tools)) {}
    ax_acp::AgentInfo info() const override {
        return {"bare-agent", "Bare Agent", "0.1.0", "BARE_AGENT", "bare-agent", "bare-model"};
    }
    std::string system_prompt(const ax_acp::SystemPromptContext&) const override { return "You are a test agent."; }
    std::vector<std::shared_ptr<ax_acp::ToolSet>> tool_sets() const override { return {tools_}; }

private:
    std::shared_ptr<ax_acp::ToolSet> tools_;
};

// The window's thread stands in as a GLib main loop of its own.
void use_desktop_opener() {
    std::thread([] { g_main_loop_run(g_main_loop_new(nullptr, FALSE)); }).detach();
    vorel_agent::set_browser_launcher([](const std::string& url, std::function<void(bool)> done) {
        framework::post_main([url, done = std::move(done)]() mutable {
            framework::open_in_browser(url, [done = std::move(done)](std::optional<std::string> error) {
                done(!error.has_value());
            });
        });
    });
}

}  // namespace

int main(int argc, char** argv) {
    const std::string which = argc > 1 ? argv[1] : "vorel";
    // As the host's set-up does: the credential folders are the agents' data folders.
    if (auto d = ax_acp::resolve_data_dir(ax_acp::claude_agent_info())) vorel_agent::claude::set_claude_config_dir(*d);
    if (auto d = ax_acp::resolve_data_dir(ax_acp::vorel_agent_info())) vorel_agent::vorel::set_credentials_dir(*d);
    use_desktop_opener();
    auto tools = std::make_shared<ax_acp::WorkspaceTools>();
    const bool commands = ax_acp::commands_allowed();
    std::shared_ptr<const ax_acp::AgentProfile> profile;
    if (which == "claude") {
        profile = std::make_shared<vorel_agent::claude::ClaudeProfile>(commands, tools);
    } else if (which == "velt") {
        profile = std::make_shared<vorel_agent::velt::VeltProfile>(commands, tools);
    } else if (which == "bare") {
        profile = std::make_shared<BareProfile>(tools);
    } else {
        profile = std::make_shared<vorel_agent::vorel::VorelProfile>(commands, tools);
    }
    // The protocol keeps the real standard output; log records go to standard error.
    const int protocol_out = ::dup(1);
    ::dup2(2, 1);
    auto& io = runtime::io_context();
    // As the application does on SIGTERM: what was started for the agent ends with it.
    asio::signal_set term(io, SIGTERM);
    term.async_wait([](const std::error_code& ec, int) {
        if (ec) return;
        process::end_live_groups(std::chrono::seconds(2));
        ::signal(SIGTERM, SIG_DFL);
        ::raise(SIGTERM);
    });
    auto transport = std::make_unique<jsonrpc::StreamDuplex>(jsonrpc::StreamDuplex::Stream(io, ::dup(0)),
                                                             jsonrpc::StreamDuplex::Stream(io, protocol_out));
    auto result = asio::co_spawn(io, ax_acp::run_in_process_agent(std::move(transport), profile, "app", false),
                                 asio::use_future)
                      .get();
    if (!result) {
        std::cerr << "agent stopped: " << result.error().display() << "\n";
        return 1;
    }
    return 0;
}
