/*
 * Finds the user's own Node.js and Claude command line tools, installs the Claude adapter package
 * with npm and builds the launch that runs it as an external agent. Tool discovery feeds
 * everything else: its cached result supplies the program paths and the PATH for the install, the
 * launch, the sign-in and the login check. An install is built in a staging folder and renamed
 * into place, and when it fails the launch falls back to npx. The last function plugs all this
 * into the provider hooks, which share one ClaudeCli and so its cache and install lock.
 */
#include "agent_host/claude_cli.h"

#include <cstdlib>
#include <limits>
#include <system_error>

#include <asio/co_spawn.hpp>
#include <nlohmann/json.hpp>

#include "command/task.h"
#include "log/log.h"
#include "process/find_program.h"
#include "process/run.h"
#include "runtime/asio_runtime.h"
#include "runtime/background.h"
#include "sys/remove_tree.h"
#include "util/env_setting.h"
#include "util/json_bounded.h"
#include "util/os_error.h"
#include "util/utf8.h"

namespace agent_host::claude_cli {

namespace fs = std::filesystem;
using Login = ProviderHooks::ClaudeLogin;

namespace {

constexpr const char* kTarget = "vorel_lib::agent::claude_cli";
// Serves as a whole message when the tool is missing or cannot be started, and as the second
// sentence when a sign-in was begun but not completed.
constexpr const char* kRunClaude = "Run `claude` in Terminal to sign in.";

// The error_code overload keeps a missing or unreadable path from throwing; it simply counts as no
// file.
bool regular_file_at(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

// Every stream starts out as null, so a tool can neither wait for typed input nor fill an unread
// pipe. PATH is the one the tools were found on, because npm and npx are scripts that themselves
// look up node there.
process::Command tool_command(const ClaudeTools& tools, std::string program, std::vector<std::string> args) {
    process::Command c;
    c.program = std::move(program);
    c.args = std::move(args);
    c.env = {{"PATH", tools.path}};
    c.in = process::Stdio::Null;
    c.out = process::Stdio::Null;
    c.err = process::Stdio::Null;
    return c;
}

// Runs a tool and keeps a bounded part of its standard output.
asio::awaitable<std::optional<process::RunResult>> query(process::Command command, std::chrono::milliseconds bound) {
    command.out = process::Stdio::Pipe;
    process::RunOptions options;
    options.timeout = bound;
    // One mebibyte, 1,048,576 bytes, far more than a version line or a small JSON status needs.
    options.out_limit = 1 << 20;
    auto ran = co_await process::run(std::move(command), options);
    // Failing to start and running out of time both give nothing. A non-zero exit still returns
    // the result, so callers judge by the output.
    if (!ran || ran->timed_out) co_return std::nullopt;
    co_return std::move(*ran);
}

}  // namespace

std::string package_spec() { return std::string(kPackage) + "@" + kVersion; }

// The defaults are ten minutes for the sign-in and for the install, which wait on a person or on
// the network, and ten seconds for short queries.
Settings load_settings(std::optional<fs::path> app_data_dir) {
    Settings s;
    s.app_data_dir = std::move(app_data_dir);
    s.login_bound = util::env::milliseconds("VOREL_CLAUDE_LOGIN_TIMEOUT_MS", std::chrono::milliseconds(600'000));
    s.query_bound = util::env::milliseconds("VOREL_CLAUDE_QUERY_TIMEOUT_MS", std::chrono::milliseconds(10'000));
    s.install_bound = util::env::milliseconds("VOREL_CLAUDE_INSTALL_TIMEOUT_MS", std::chrono::milliseconds(600'000));
    return s;
}

// Takes the major number from what node prints for its version: "v22.11.0" and a line break are
// trimmed, lose the "v", are cut at the first dot and give 22. Empty text, or anything but digits
// in that part, gives nothing.
std::optional<unsigned> node_major_version(std::string_view output) {
    const std::string text = util::utf8_lossy(output);
    std::string_view s = util::trim_white_space(text);
    while (!s.empty() && s.front() == 'v') s.remove_prefix(1);
    s = s.substr(0, s.find('.'));
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    unsigned long long n = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + static_cast<unsigned>(c - '0');
        // Checked after each digit, so the wider n cannot wrap round however long the digit run
        // is.
        if (n > std::numeric_limits<unsigned>::max()) return std::nullopt;
    }
    return static_cast<unsigned>(n);
}

std::string exit_status_text(const process::ExitStatus& status) {
    if (status.code) return "exit code: " + std::to_string(*status.code);
    return status.describe();
}

// The version is the last path component, so a changed kVersion points to a new folder and leads
// to a new install. Without an app data directory there is no install, and launches use npx.
std::optional<fs::path> ClaudeCli::install_dir() const {
    if (!settings_.app_data_dir) return std::nullopt;
    return *settings_.app_data_dir / "agents" / "claude-agent-acp" / kVersion;
}

// Replaces what follows the last dot of the folder name: "1.2.3" becomes "1.2.tmp" beside it.
// Sharing the parent folder lets the final rename move the tree without copying it.
fs::path ClaudeCli::staging_dir(const fs::path& install_dir) { return fs::path(install_dir).replace_extension("tmp"); }

fs::path ClaudeCli::entry_script(const fs::path& dir) {
    return dir / "node_modules" / "@agentclientprotocol" / "claude-agent-acp" / "dist" / "index.js";
}

asio::awaitable<std::optional<ClaudeTools>> ClaudeCli::discover_tools() {
    std::optional<ClaudeTools> found;
    const char* path = std::getenv("PATH");
    // Inside an app sandbox or a snap the adapter is not used at all.
    bool sandboxed = std::getenv("APP_SANDBOX_CONTAINER_ID") || std::getenv("SNAP");
    if (!sandboxed && path) {
        ClaudeTools tools;
        tools.path = path;
        auto node = process::find_program("node", tools.path);
        auto npx = process::find_program("npx", tools.path);
        auto claude = process::find_program("claude", tools.path);
        // All three are required: node runs the installed adapter, npx locates npm and is the
        // fallback, and claude handles sign-in.
        if (node && npx && claude) {
            tools.node = *node;
            tools.npx = *npx;
            tools.claude = *claude;
            auto version = tool_command(tools, tools.node, {"--version"});
            auto ran = co_await query(std::move(version), settings_.query_bound);
            auto major = ran ? node_major_version(ran->out) : std::nullopt;
            if (major && *major >= kMinNodeMajor) found = std::move(tools);
        }
    }
    // Taken only after the last wait, so the mutex is never held while the coroutine is suspended.
    // An unsuccessful search is stored too and clears an earlier result.
    std::lock_guard lock(cache_mu_);
    cache_ = found;
    co_return found;
}

asio::awaitable<std::optional<ClaudeTools>> ClaudeCli::tools() {
    {
        // The inner scope releases the mutex before discovery, which locks it again itself. An
        // empty cache is no answer, so missing tools are searched for again on the next call, and
        // a later installation of them is noticed.
        std::lock_guard lock(cache_mu_);
        if (cache_) co_return cache_;
    }
    co_return co_await discover_tools();
}

asio::awaitable<util::Expected<fs::path, std::string>> ClaudeCli::ensure_adapter(const ClaudeTools& tools) {
    auto dir = install_dir();
    if (!dir) co_return util::unexpected(std::string("no app data directory"));
    const fs::path install = *dir;
    const fs::path staging = staging_dir(install);
    // From the look for the entry script to the end of an install, one at a time:
    // a second caller finds what the first installed.
    auto guard = co_await install_lock_.lock();
    // Returns true when the adapter is already installed and false when an empty staging folder is
    // ready for npm. An install folder without its entry script is unusable and is removed, as it
    // would also stand in the way of the rename. The paths are captured by value because this runs
    // on the blocking pool.
    auto prepare = [install, staging]() -> util::Expected<bool, std::string> {
        if (regular_file_at(entry_script(install))) return true;
        (void)sys::remove_tree(staging);
        (void)sys::remove_tree(install);
        std::error_code ec;
        fs::create_directories(staging, ec);
        if (ec) return util::unexpected(util::os_error_text(ec));
        return false;
    };
    auto prepared = co_await runtime::blocking(std::move(prepare));
    if (!prepared) co_return util::unexpected(prepared.error());
    if (*prepared) co_return entry_script(install);

    // npm sits beside npx.
    auto npm = tool_command(tools, (fs::path(tools.npx).parent_path() / "npm").string(),
                            {"install", "--prefix", staging.string(), "--no-audit", "--no-fund", "--omit=dev",
                             package_spec()});
    process::RunOptions options;
    options.timeout = settings_.install_bound;
    auto ran = co_await process::run(std::move(npm), options);
    if (!ran) co_return util::unexpected(ran.error());
    const bool exited_well = ran->status.success() && !ran->timed_out;
    const std::string status = exit_status_text(ran->status);
    // The install folder only ever appears by renaming a complete staging folder.
    auto finish = [install, staging, exited_well, status]() -> util::Expected<fs::path, std::string> {
        // A good exit alone is not enough; the script that will be launched must exist in staging
        // before the folder is moved.
        if (exited_well && regular_file_at(entry_script(staging))) {
            std::error_code ec;
            fs::rename(staging, install, ec);
            if (ec) return util::unexpected(util::os_error_text(ec));
            return entry_script(install);
        }
        (void)sys::remove_tree(staging);
        return util::unexpected("npm install exited with " + status);
    };
    co_return co_await runtime::blocking(std::move(finish));
}

// With force the cache is skipped and the tools are searched for afresh. A first call may wait for
// a whole npm install, up to the install bound. Nothing is returned only when the tools are
// missing; a failed install still gives a launch.
asio::awaitable<std::optional<ExternalLaunch>> ClaudeCli::external_config(bool force) {
    std::optional<ClaudeTools> found;
    if (force)
        found = co_await discover_tools();
    else
        found = co_await tools();
    if (!found) co_return std::nullopt;
    auto entry = co_await ensure_adapter(*found);
    ExternalLaunch launch;
    if (entry) {
        launch.program.program = found->node;
        launch.program.args = {entry->string()};
    } else {
        vlog::warn(kTarget, "Claude adapter not installed ({}); falling back to npx", entry.error());
        launch.program.program = found->npx;
        // The -y flag lets npx fetch the package without asking for confirmation. The version is
        // pinned by the same package spec as the install.
        launch.program.args = {"-y", package_spec()};
    }
    launch.program.env = {{"PATH", found->path}};
    co_return launch;
}

asio::awaitable<void> ClaudeCli::install_in_background() {
    // The exchange returns the earlier value, so only the first call goes on. The flag is not
    // reset after a failure; further attempts then come from external_config.
    if (background_started_.exchange(true)) co_return;
    auto found = co_await tools();
    if (!found) co_return;
    auto done = co_await ensure_adapter(*found);
    if (!done) vlog::warn(kTarget, "Claude adapter install failed: {}", done.error());
}

asio::awaitable<util::Expected<void, std::string>> ClaudeCli::sign_in() {
    const std::string unfinished = std::string("Claude.ai sign-in did not finish. ") + kRunClaude;
    auto found = co_await tools();
    if (!found) co_return util::unexpected(std::string(kRunClaude));
    process::RunOptions options;
    // The user may take minutes in the browser, but not forever: past the bound the
    // tool's whole group is ended.
    options.timeout = settings_.login_bound;
    auto login = tool_command(*found, found->claude, {"auth", "login", "--claudeai"});
    auto ran = co_await process::run(std::move(login), options);
    if (!ran) co_return util::unexpected(std::string(kRunClaude));
    if (ran->timed_out || !ran->status.success()) co_return util::unexpected(unfinished);
    // The tool's successful exit is not taken as proof. The status is asked for again, and Unknown
    // counts as unfinished just as SignedOut does.
    if (co_await login_status() != Login::SignedIn) co_return util::unexpected(unfinished);
    co_return util::Expected<void, std::string>{};
}

// SignedOut is reported only on a clear false: {"loggedIn": false} gives SignedOut, while missing
// tools, a timeout, malformed JSON or a value such as "no" give Unknown.
asio::awaitable<Login> ClaudeCli::login_status() {
    auto found = co_await tools();
    if (!found) co_return Login::Unknown;
    auto status = tool_command(*found, found->claude, {"auth", "status", "--json"});
    auto ran = co_await query(std::move(status), settings_.query_bound);
    if (!ran) co_return Login::Unknown;
    auto parsed = util::parse_bounded(util::utf8_lossy(ran->out));
    if (!parsed.value || !parsed.value->is_object()) co_return Login::Unknown;
    auto it = parsed.value->find("loggedIn");
    if (it == parsed.value->end() || !it->is_boolean()) co_return Login::Unknown;
    co_return it->get<bool>() ? Login::SignedIn : Login::SignedOut;
}

namespace {
// The shared pointer is a by-value parameter, so the coroutine frame keeps the ClaudeCli alive for
// the whole install, even if the hooks are dropped meanwhile.
asio::awaitable<void> install_detached(std::shared_ptr<ClaudeCli> cli) { co_await cli->install_in_background(); }
}  // namespace

// Each hook holds its own share of the ClaudeCli. The login and launch hooks return coroutines
// that refer to it without owning it, so the hooks, or another owner, must live until those have
// finished.
void use_claude_cli(ProviderHooks& hooks, std::shared_ptr<ClaudeCli> cli) {
    hooks.external_claude = [cli](bool force) { return cli->external_config(force); };
    hooks.install_adapter_in_background = [cli] {
        runtime::background_tasks().spawn(runtime::io_context(), install_detached(cli));
    };
    hooks.claude_login_status = [cli] { return cli->login_status(); };
    hooks.claude_sign_in = [cli] { return cli->sign_in(); };
}

}  // namespace agent_host::claude_cli
