// The in-process agent task served over this program's standard input and output,
// for the protocol SDK's client in the tests: argv[1] names the profile ("vorel",
// "velt" or "claude"). Settings come from the environment as in the application.
#include <unistd.h>

#include <future>
#include <iostream>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include "ax_acp/server/in_process_agent.h"
#include "ax_acp/tools/no_command_tools.h"
#include "ax_acp/tools/workspace_tools.h"
#include "jsonrpc/duplex.h"
#include "runtime/asio_runtime.h"
#include "ax_acp/llm/settings.h"
#include "vorel_agent/claude/credentials.h"
#include "vorel_agent/claude/profile.h"
#include "vorel_agent/velt/profile.h"
#include "vorel_agent/vorel/credentials.h"
#include "vorel_agent/vorel/profile.h"

int main(int argc, char** argv) {
    const std::string which = argc > 1 ? argv[1] : "vorel";
    // As the host's set-up does: the credential folders are the agents' data folders.
    if (auto d = ax_acp::resolve_data_dir(ax_acp::claude_agent_info())) vorel_agent::claude::set_claude_config_dir(*d);
    if (auto d = ax_acp::resolve_data_dir(ax_acp::vorel_agent_info())) vorel_agent::vorel::set_credentials_dir(*d);
    auto tools = std::make_shared<ax_acp::WorkspaceTools>();
    const bool commands = ax_acp::commands_allowed();
    std::shared_ptr<const ax_acp::AgentProfile> profile;
    if (which == "claude") {
        profile = std::make_shared<vorel_agent::claude::ClaudeProfile>(commands, tools);
    } else if (which == "velt") {
        profile = std::make_shared<vorel_agent::velt::VeltProfile>(commands, tools);
    } else {
        profile = std::make_shared<vorel_agent::vorel::VorelProfile>(commands, tools);
    }
    // The protocol keeps the real standard output; log records go to standard error.
    const int protocol_out = ::dup(1);
    ::dup2(2, 1);
    auto& io = runtime::io_context();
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
