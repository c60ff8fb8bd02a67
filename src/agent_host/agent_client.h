// The host's client of one agent backend. It owns at most one live protocol
// connection and starts its agent on the first request that needs it: the built-in
// agent as a task on a fresh in-memory pair, or an external program as a child whose
// group is ended with the connection. One start runs at a time per client, bounded
// by a setting; an ended connection is started again by the next request. It serves
// the agent's own requests: session updates and permission questions become window
// events, text files are read and written only beneath the session's roots, and
// sign-in pages open only for web addresses. Each connection owns its coroutines
// (agent_host/connection_tasks.h): letting go of it, ending the client or ending the
// application ends them in order.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent_host/async_mutex.h"
#include "agent_host/oneshot.h"
#include "ax_acp/child_transport.h"
#include "jsonrpc/connection.h"
#include "util/expected.h"

namespace agent_host {

using Json = nlohmann::ordered_json;

// The log target of the client and its connections.
inline constexpr const char* kClientLogTarget = "ax_acp_bridge::client";

// What the client needs of the running application: window events and the opener.
struct HostWindow {
    // Sends an event to every page; the error text when it cannot be sent.
    std::function<std::optional<std::string>(const std::string& event, const Json& payload)> emit;
    // Opens a web address with the default browser; `done` gets the launch error.
    std::function<void(const std::string& url, std::function<void(std::optional<std::string>)> done)> open_url;
};

struct SessionRoots {
    std::filesystem::path cwd;
    std::vector<std::filesystem::path> additional_directories;
};

// A live connection as callers receive it; copies share the connection.
struct AgentConnection {
    std::vector<std::string> auth_method_ids;
    jsonrpc::Connection handle;
};

// Runs the built-in agent on the agent end of a fresh in-memory pair until that
// connection ends.
using InProcessRunner = std::function<asio::awaitable<util::Expected<void, jsonrpc::Error>>(
    std::unique_ptr<jsonrpc::Duplex> agent_end, std::string host_title)>;

struct InProcessLaunch {
    InProcessRunner run;
    std::string title;  // the agent's title, for the log when it stops
    std::string host_title = "app";
};
struct ExternalLaunch {
    acp::ChildProgram program;
};
using AgentLaunch = std::variant<InProcessLaunch, ExternalLaunch>;

using RootResolver = std::function<util::Expected<SessionRoots, std::string>(const std::optional<std::string>& cwd)>;
using McpServers = std::function<Json(const std::optional<std::string>&)>;

struct AgentClientConfig {
    std::string client_name = "vorel-app";
    std::string client_version = "1.0.0";
    AgentLaunch launch;
    RootResolver root_resolver;
    McpServers mcp_servers;
    std::string session_update_event = "agent_session_update";
    std::string permission_event = "agent_permission_requested";
    std::string turn_end_event = "agent_turn_ended";
    // How long a start waits for the answer to `initialize`.
    std::chrono::milliseconds start_bound{30000};
};

// "{} is not an absolute path." / "{} is not a directory.", else the path as the root.
util::Expected<SessionRoots, std::string> validate_session_root(const std::string& path);
// The display text of an agent's error record: its message (its code in decimal when
// the message is empty), then ": " and the data as indented JSON when it has data.
std::string protocol_error_display(const jsonrpc::Error& error);
// The text of a failed agent request for the window: "auth_required" for -32000,
// else the display text.
std::string protocol_error_text(const jsonrpc::Error& error);
// The session/list request for a folder.
Json list_sessions_request(const std::string& cwd);
// The agent's option list as JSON; absent gives an empty list.
Json config_options_json(const Json* options);

class AgentClient : public std::enable_shared_from_this<AgentClient> {
public:
    AgentClient(AgentClientConfig config, HostWindow window);
    ~AgentClient();

    const AgentClientConfig& config() const { return config_; }
    bool external() const { return std::holds_alternative<ExternalLaunch>(config_.launch); }

    // The live connection, starting the agent when none runs.
    asio::awaitable<util::Expected<AgentConnection, std::string>> connection();
    util::Expected<SessionRoots, std::string> resolve_roots(const std::optional<std::string>& cwd) const {
        return config_.root_resolver(cwd);
    }

    // Answers one waiting permission question ("cancelled" without an option).
    util::Expected<void, std::string> respond_permission(const std::string& request_id,
                                                         const std::optional<std::string>& option_id);
    // Answers every waiting permission question as cancelled.
    void cancel_pending_permissions();
    // Starts a prompt turn; the turn end event follows when the agent answers.
    asio::awaitable<util::Expected<void, std::string>> prompt(std::string session_id, std::string text);
    // Cancels the pending questions, then sends session/cancel when a connection exists.
    asio::awaitable<util::Expected<void, std::string>> cancel(std::string session_id);
    // Sign-out of the external client: ends the connection and forgets it.
    asio::awaitable<void> take_connection();

    void add_live_session(const std::string& id, SessionRoots roots);
    void remove_live_session(const std::string& id);
    // The roots of a session the client holds, or nothing.
    std::optional<SessionRoots> live_session(const std::string& id) const;
    std::size_t pending_permission_count() const;

    struct Slot;
    struct Shared;

private:
    // The live connection's slot, starting the agent when none runs.
    asio::awaitable<util::Expected<std::shared_ptr<Slot>, std::string>> live_slot();

    AgentClientConfig config_;
    HostWindow window_;
    std::shared_ptr<Shared> shared_;
    AsyncMutex slot_lock_;
    std::shared_ptr<Slot> slot_;  // under slot_lock_
};

}  // namespace agent_host
