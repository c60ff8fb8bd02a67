// The agent host's long-lived state: the four clients (Vorel from set-up, Velt and
// the in-process Claude client on first use, the external Claude slot), the selected
// backend and Claude mode (memory only), and the lookups that turn them into the
// client a command talks to. The stored sign-ins and keys belong to the providers
// and are reached through `ProviderHooks`.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "agent_host/agent_client.h"
#include "command/arg_types.h"
#include "workspace/state.h"

namespace agent_host {

using command::Backend;
using command::ClaudeMode;

enum class AgentClientKind { ExternalAdapter, InProcessClaude, BuiltIn };

// What the host uses of the providers' stored sign-ins and keys, and how it starts
// the built-in agent and prepares the external adapter.
struct ProviderHooks {
    // The e-mail of the Vorel sign-in, when one is stored with an e-mail.
    std::function<std::optional<std::string>()> session_email = [] { return std::optional<std::string>(); };
    std::function<std::optional<std::string>()> stored_access_token = [] { return std::optional<std::string>(); };
    std::function<bool()> clear_credentials = [] { return false; };
    std::function<util::Expected<void, std::string>(const std::string&)> save_claude_api_key =
        [](const std::string&) -> util::Expected<void, std::string> {
        return util::unexpected(std::string("cannot resolve the config directory"));
    };
    std::function<bool()> clear_claude_api_key = [] { return false; };
    // The launch of the built-in agent for a backend (vorel-code, velt-code, claude).
    std::function<InProcessLaunch(Backend)> in_process = [](Backend) { return InProcessLaunch{}; };
    // The official MCP servers of vorel-code sessions.
    std::function<Json()> vorel_mcp_servers = [] { return Json::array(); };
    // Prepares the external adapter (finding the tools, installing it when missing);
    // nothing when the tools cannot be had.
    std::function<asio::awaitable<std::optional<ExternalLaunch>>(bool force)> external_claude =
        [](bool) -> asio::awaitable<std::optional<ExternalLaunch>> { co_return std::nullopt; };
    // Starts the adapter's install without waiting for it.
    std::function<void()> install_adapter_in_background = [] {};
    // Whether a backend's provider has what it needs, read afresh from a new profile.
    struct ProfileStatus {
        bool has_key = false;
        std::string model;
    };
    std::function<ProfileStatus(Backend)> profile_status = [](Backend b) {
        return ProfileStatus{false, b == Backend::VorelCode  ? "velt-nova"
                                    : b == Backend::VeltCode ? "velt-kkk"
                                                             : "claude-sonnet-5-5"};
    };
    // The `claude` tool's sign-in: its status, and its own bounded browser sign-in.
    enum class ClaudeLogin { SignedIn, SignedOut, Unknown };
    std::function<asio::awaitable<ClaudeLogin>()> claude_login_status = []() -> asio::awaitable<ClaudeLogin> {
        co_return ClaudeLogin::Unknown;
    };
    std::function<asio::awaitable<util::Expected<void, std::string>>()> claude_sign_in =
        []() -> asio::awaitable<util::Expected<void, std::string>> {
        co_return util::unexpected(std::string("Run `claude` in Terminal to sign in."));
    };
};

struct HostSettings {
    // Lower-case account e-mails for which the claude backend is offered.
    std::set<std::string> allow_list;
    std::chrono::milliseconds in_process_start_bound{30000};
    std::chrono::milliseconds external_start_bound{120000};
};

// The bounds from VOREL_AGENT_START_TIMEOUT_MS and VOREL_EXTERNAL_AGENT_START_TIMEOUT_MS
// and the allow-list (below).
HostSettings load_host_settings(const std::optional<std::filesystem::path>& data_dir);

// The allow-list from VOREL_CLAUDE_ALLOW_LIST (commas or blanks between e-mails) and
// the file `claude-allow-list` in the data folder (one e-mail a line); empty by default.
std::set<std::string> load_allow_list(const std::optional<std::filesystem::path>& data_dir);

// The root of a session opened for `cwd`: the root check on the folder's canonical form
// (else the text), and then only the repository open in the workspace, reached through
// the workspace's path guard ("..", links that lead elsewhere and other folders are
// refused), so a page cannot root the agent's file tools anywhere else. Only such a
// folder is "not the open repository"; when the system fails to reach it the answer is
// "Couldn't resolve <path>: <system error text>".
util::Expected<SessionRoots, std::string> resolve_session_root(workspace::WorkspaceState& workspace,
                                                               const std::optional<std::string>& cwd);

struct ClientChoice {
    std::shared_ptr<AgentClient> client;
    Backend backend;
    AgentClientKind kind;
};

class AgentHostState {
public:
    // Sessions are rooted only in the repository open in `workspace`.
    AgentHostState(ProviderHooks hooks, HostSettings settings, HostWindow window,
                   std::shared_ptr<workspace::WorkspaceState> workspace);

    bool allow_list_check() const;
    Backend selected_backend() const;
    asio::awaitable<ClientChoice> selected_client();
    // "not_available" for claude while the account is not on the allow-list.
    asio::awaitable<util::Expected<ClientChoice, std::string>> requested_client(std::optional<Backend> backend);
    asio::awaitable<ClientChoice> client_for_backend(Backend backend);
    asio::awaitable<ClaudeMode> effective_claude_mode(bool force);
    asio::awaitable<std::shared_ptr<AgentClient>> external_claude_client(bool force);

    // Command bodies.
    Json backends() const;
    util::Expected<void, std::string> select_backend(Backend backend);
    std::string version() const;
    std::optional<std::string> session_email() const { return hooks_.session_email(); }
    util::Expected<void, std::string> claude_set_api_key(const std::string& key);
    util::Expected<void, std::string> claude_clear_api_key();
    bool forget_account_token(const std::string& token);
    asio::awaitable<util::Expected<Json, std::string>> claude_modes();
    asio::awaitable<util::Expected<void, std::string>> claude_set_mode(ClaudeMode mode);

    util::Expected<void, std::string> respond_permission(const std::string& request_id,
                                                         const std::optional<std::string>& option_id);
    const ProviderHooks& hooks() const { return hooks_; }
    // The clients built so far, of one backend or of all.
    std::vector<std::shared_ptr<AgentClient>> clients_of(std::optional<Backend> backend) const;

private:
    std::shared_ptr<AgentClient> once_client(Backend backend);
    std::shared_ptr<AgentClient> in_process_client(Backend backend);
    RootResolver root_resolver() const;

    ProviderHooks hooks_;
    HostSettings settings_;
    HostWindow window_;
    std::shared_ptr<workspace::WorkspaceState> workspace_;
    std::shared_ptr<AgentClient> vorel_;
    mutable std::mutex clients_mu_;
    std::shared_ptr<AgentClient> velt_, claude_api_;
    mutable std::mutex backend_mu_, mode_mu_, external_mu_;
    Backend backend_ = Backend::VorelCode;
    std::optional<ClaudeMode> mode_;
    std::shared_ptr<AgentClient> external_;
    bool prepared_ = false;
};

}  // namespace agent_host
