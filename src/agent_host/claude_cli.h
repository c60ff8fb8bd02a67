// The external Claude adapter: node, npx and the `claude` tool found on the search
// path (bare names, executable files, absolute entries only), node's major version
// checked, the pinned adapter package installed below the application-data folder
// through a staging folder under one install lock, the configuration that runs it
// (or the package through npx when it is not installed), and the `claude` tool's own
// sign-in and status. Every wait suspends the caller; children go through src/process
// with PATH set to the search path they were found on.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "agent_host/agent_client.h"
#include "agent_host/async_mutex.h"
#include "agent_host/host_state.h"
#include "process/command.h"

namespace agent_host::claude_cli {

inline constexpr const char* kPackage = "@agentclientprotocol/claude-agent-acp";
// The exact version installed; the install folder is named after it.
inline constexpr const char* kVersion = "0.99.1";
inline constexpr unsigned kMinNodeMajor = 22;

// "<package>@<version>".
std::string package_spec();

struct ClaudeTools {
    std::string path;  // the PATH they were found on; every child gets it
    std::string node, npx, claude;
};

struct Settings {
    // Where the adapter is installed (below `agents/claude-agent-acp`); none: npx only.
    std::optional<std::filesystem::path> app_data_dir;
    // `claude auth login`: the user signs in in the browser meanwhile.
    std::chrono::milliseconds login_bound{600'000};
    // `claude auth status` and `node --version`; past it the answer is unknown.
    std::chrono::milliseconds query_bound{10'000};
    // One `npm install` of the adapter.
    std::chrono::milliseconds install_bound{600'000};
};

// The bounds from VOREL_CLAUDE_LOGIN_TIMEOUT_MS, VOREL_CLAUDE_QUERY_TIMEOUT_MS and
// VOREL_CLAUDE_INSTALL_TIMEOUT_MS.
Settings load_settings(std::optional<std::filesystem::path> app_data_dir);

// The major version in `node --version`'s output: blanks trimmed, every leading "v"
// removed, the text before the first "." read as an unsigned decimal ("+" allowed).
std::optional<unsigned> node_major_version(std::string_view output);

// "exit code: N" for a program that exited, else how it ended.
std::string exit_status_text(const process::ExitStatus& status);

class ClaudeCli {
public:
    explicit ClaudeCli(Settings settings) : settings_(std::move(settings)) {}

    // Looks for the tools again and caches the outcome (nothing included).
    asio::awaitable<std::optional<ClaudeTools>> discover_tools();
    // The cached tools; while none were found, looks again.
    asio::awaitable<std::optional<ClaudeTools>> tools();
    // The installed entry script, installing the adapter first when it is missing.
    asio::awaitable<util::Expected<std::filesystem::path, std::string>> ensure_adapter(const ClaudeTools& tools);
    // How the external client starts the adapter; nothing without the tools.
    asio::awaitable<std::optional<ExternalLaunch>> external_config(bool force);
    // Installs the adapter once per run; later calls return at once.
    asio::awaitable<void> install_in_background();
    asio::awaitable<util::Expected<void, std::string>> sign_in();
    asio::awaitable<ProviderHooks::ClaudeLogin> login_status();

    // `agents/claude-agent-acp/<version>` below the data folder, and its staging folder.
    std::optional<std::filesystem::path> install_dir() const;
    static std::filesystem::path staging_dir(const std::filesystem::path& install_dir);
    static std::filesystem::path entry_script(const std::filesystem::path& dir);

private:
    Settings settings_;
    std::mutex cache_mu_;
    std::optional<ClaudeTools> cache_;
    AsyncMutex install_lock_;
    std::atomic<bool> background_started_{false};
};

// Points the host's adapter hooks at `cli`.
void use_claude_cli(ProviderHooks& hooks, std::shared_ptr<ClaudeCli> cli);

}  // namespace agent_host::claude_cli
