/*
 * Turns the selected backend, the allow-list and the Claude mode into the client a command talks
 * to. A choice passes through the allow-list check first; for Claude, the mode then decides
 * between the external adapter and an in-process client. Clients are built from the hooks and
 * share one root resolver, so sessions of any backend go through the same repository check. Each
 * mutex guards its own part of the state and is released before a coroutine suspends, so slow
 * preparation blocks no other command.
 */
#include "agent_host/host_state.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "command/task.h"
#include "log/log.h"
#include "util/env_setting.h"
#include "util/lower_case.h"
#include "util/os_error.h"
#include "util/utf8.h"
#include "workspace/path_guard.h"

namespace agent_host {

namespace fs = std::filesystem;

namespace {

std::string lower_trimmed(std::string_view s) { return util::to_lower(util::trim_white_space(s)); }

// Each separator ends an item and empty items are dropped, so runs of separators do no harm: "Ab,
// c" gives "ab" at the comma, nothing at the blank and "c" at the end.
void add_entries(std::set<std::string>& out, const std::string& text) {
    std::string item;
    auto flush = [&] {
        auto e = lower_trimmed(item);
        if (!e.empty()) out.insert(e);
        item.clear();
    };
    for (char c : text) {
        if (c == ',' || c == '\n' || c == '\r' || c == ' ' || c == '\t')
            flush();
        else
            item += c;
    }
    // The last item has no separator after it and would be lost without this call.
    flush();
}

// Takes the place of an empty run function, so starting the client ends in a readable error
// instead of a call through an empty `std::function`.
InProcessRunner unavailable_runner() {
    return [](std::unique_ptr<jsonrpc::Duplex>, std::string) -> asio::awaitable<util::Expected<void, jsonrpc::Error>> {
        co_return util::unexpected(jsonrpc::Error::internal_error(Json("the built-in agent is not part of this build")));
    };
}

}  // namespace

// Both sources add to one set, so the file extends the variable rather than replacing it, and
// duplicates collapse. A file that cannot be opened adds nothing.
std::set<std::string> load_allow_list(const std::optional<fs::path>& data_dir) {
    std::set<std::string> out;
    if (const char* env = std::getenv("VOREL_CLAUDE_ALLOW_LIST")) add_entries(out, env);
    if (data_dir) {
        std::ifstream in(*data_dir / "claude-allow-list");
        if (in) {
            std::stringstream ss;
            ss << in.rdbuf();
            add_entries(out, ss.str());
        }
    }
    return out;
}

HostSettings load_host_settings(const std::optional<fs::path>& data_dir) {
    HostSettings s;
    s.allow_list = load_allow_list(data_dir);
    s.in_process_start_bound = util::env::milliseconds("VOREL_AGENT_START_TIMEOUT_MS", std::chrono::milliseconds(30'000));
    s.external_start_bound = util::env::milliseconds("VOREL_EXTERNAL_AGENT_START_TIMEOUT_MS", std::chrono::milliseconds(120'000));
    return s;
}

util::Expected<SessionRoots, std::string> resolve_session_root(workspace::WorkspaceState& workspace,
                                                               const std::optional<std::string>& cwd) {
    const std::string first = "Open a repository first.";
    if (!cwd) return util::unexpected(first);
    std::error_code ec;
    // The overload with an error code does not throw on a file system error; the checks below
    // decide what each failure means.
    auto canonical = fs::canonical(fs::path(*cwd), ec);
    // A folder the system could not reach (permission denied, a loop of links) is no
    // verdict on where it leads: say what failed, as the path guard does.
    if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory &&
        fs::path(*cwd).is_absolute())
        return util::unexpected(fmt::format("Couldn't resolve {}: {}", util::utf8_lossy(*cwd), util::os_error_text(ec)));
    // A missing folder, or a relative path that failed to resolve, is checked as the text that was
    // sent, so the root check words the refusal.
    auto checked = validate_session_root(ec ? *cwd : canonical.string());
    if (!checked) return checked;
    auto open = workspace::current_repo(workspace);
    if (!open || !*open) return util::unexpected(first);
    // The same guard as the editor's and the Git commands' paths, with the text as
    // the page sent it: the folder must be the open repository itself. Only an escape
    // is refused as such; a failure of the system keeps the guard's own text.
    auto guarded = workspace::resolve_in_workspace(workspace, *cwd, true);
    if (!guarded && guarded.error().kind() == command::CommandError::Kind::Workspace)
        return util::unexpected(guarded.error().text());
    // Being inside the repository is not enough: with "/work/app" open, "/work/app/src" passes the
    // guard but is refused here.
    if (!guarded || !guarded->is_root()) return util::unexpected(fmt::format("{} is not the open repository.", *cwd));
    return SessionRoots{guarded->resolved(), {}};
}

AgentHostState::AgentHostState(ProviderHooks hooks, HostSettings settings, HostWindow window,
                               std::shared_ptr<workspace::WorkspaceState> workspace)
    : hooks_(std::move(hooks)),
      settings_(std::move(settings)),
      window_(std::move(window)),
      workspace_(std::move(workspace)) {
    // Built in the body because it reads the hooks, settings, window and workspace, which must be
    // in place first. The pointer is not reassigned afterwards, so other methods read it without a
    // lock.
    vorel_ = in_process_client(Backend::VorelCode);
}

// The resolver holds its own share of the workspace and not `this`, so a client that outlives this
// object can still use it.
RootResolver AgentHostState::root_resolver() const {
    auto workspace = workspace_;
    return [workspace](const std::optional<std::string>& cwd) { return resolve_session_root(*workspace, cwd); };
}

std::shared_ptr<AgentClient> AgentHostState::in_process_client(Backend backend) {
    AgentClientConfig config;
    InProcessLaunch launch = hooks_.in_process(backend);
    if (!launch.run) launch.run = unavailable_runner();
    config.launch = std::move(launch);
    config.root_resolver = root_resolver();
    if (backend == Backend::VorelCode) {
        // The hook is copied, but called each time the client asks, so the server list is not
        // fixed when the client is built.
        auto servers = hooks_.vorel_mcp_servers;
        config.mcp_servers = [servers](const std::optional<std::string>&) { return servers(); };
    } else {
        config.mcp_servers = [](const std::optional<std::string>&) { return Json::array(); };
    }
    config.start_bound = settings_.in_process_start_bound;
    return std::make_shared<AgentClient>(std::move(config), window_);
}

// The e-mail is read on every call, so a changed sign-in counts at once. It is lowered and trimmed
// exactly as the list entries were; without that, a capital letter would hide a match.
bool AgentHostState::allow_list_check() const {
    auto email = hooks_.session_email();
    if (!email) return false;
    return settings_.allow_list.count(lower_trimmed(*email)) > 0;
}

// The stored choice stays Claude when the account is not listed; only the answer falls back. Once
// the account is listed again, Claude is selected again without a new command.
Backend AgentHostState::selected_backend() const {
    Backend b;
    {
        std::lock_guard lock(backend_mu_);
        b = backend_;
    }
    if (b == Backend::Claude && !allow_list_check()) return Backend::VorelCode;
    return b;
}

// The outcome is remembered even when it is a failure: later calls without `force` get the empty
// slot back at once, and only `force` looks again. Two callers may prepare at the same time, as no
// lock is held meanwhile; the second to finish finds the slot filled and shares that client.
asio::awaitable<std::shared_ptr<AgentClient>> AgentHostState::external_claude_client(bool force) {
    {
        std::lock_guard lock(external_mu_);
        if (!force && prepared_) co_return external_;
    }
    // Runs without the lock: finding the tools and installing may take long. A
    // preparation that fails abnormally counts as none.
    auto prepare = hooks_.external_claude;
    std::optional<ExternalLaunch> launch;
    try {
        launch = co_await prepare(force);
    } catch (...) {
        launch.reset();
    }
    std::lock_guard lock(external_mu_);
    prepared_ = true;
    if (!launch) {
        external_.reset();
        co_return nullptr;
    }
    // A successful repeat keeps the client already there and drops the new launch. After a failed
    // repeat the slot is empty, so the next success builds a fresh client.
    if (!external_) {
        AgentClientConfig config;
        config.launch = std::move(*launch);
        config.root_resolver = root_resolver();
        config.mcp_servers = [](const std::optional<std::string>&) { return Json::array(); };
        config.start_bound = settings_.external_start_bound;
        external_ = std::make_shared<AgentClient>(std::move(config), window_);
    }
    co_return external_;
}

// An explicit API key mode skips the preparation. With no mode set, or with Subscription, the
// result depends on whether an external client exists, so a chosen subscription falls back to the
// API key when the tools are gone.
asio::awaitable<ClaudeMode> AgentHostState::effective_claude_mode(bool force) {
    std::optional<ClaudeMode> mode;
    {
        std::lock_guard lock(mode_mu_);
        mode = mode_;
    }
    if (mode == ClaudeMode::ApiKey) co_return ClaudeMode::ApiKey;
    auto client = co_await external_claude_client(force);
    co_return client ? ClaudeMode::Subscription : ClaudeMode::ApiKey;
}

asio::awaitable<ClientChoice> AgentHostState::client_for_backend(Backend backend) {
    switch (backend) {
        case Backend::VorelCode:
            co_return ClientChoice{vorel_, backend, AgentClientKind::BuiltIn};
        case Backend::VeltCode:
            co_return ClientChoice{once_client(Backend::VeltCode), backend, AgentClientKind::BuiltIn};
        case Backend::Claude:
            break;
    }
    auto mode = co_await effective_claude_mode(false);
    if (mode == ClaudeMode::Subscription) {
        // Normally returns what the mode lookup just prepared. It is checked again because a
        // forced preparation may have emptied the slot in between; the in-process client then
        // serves.
        if (auto external = co_await external_claude_client(false))
            co_return ClientChoice{external, backend, AgentClientKind::ExternalAdapter};
    }
    co_return ClientChoice{once_client(Backend::Claude), backend, AgentClientKind::InProcessClaude};
}

asio::awaitable<ClientChoice> AgentHostState::selected_client() {
    co_return co_await client_for_backend(selected_backend());
}

// Without a backend, an unlisted account quietly gets the fallback of the selection; naming Claude
// outright is refused instead.
asio::awaitable<util::Expected<ClientChoice, std::string>> AgentHostState::requested_client(
    std::optional<Backend> backend) {
    if (!backend) co_return co_await selected_client();
    if (*backend == Backend::Claude && !allow_list_check()) co_return util::unexpected(std::string("not_available"));
    co_return co_await client_for_backend(*backend);
}

Json AgentHostState::backends() const {
    Json available = Json::array({std::string(wire_name(Backend::VorelCode)), std::string(wire_name(Backend::VeltCode))});
    if (allow_list_check()) available.push_back(std::string(wire_name(Backend::Claude)));
    Json out = Json::object();
    out["available"] = std::move(available);
    out["active"] = std::string(wire_name(selected_backend()));
    return out;
}

// The lock is held while the client is built, so two first callers get the same one. Any backend
// other than VeltCode maps to the Claude slot, so VorelCode must not be passed.
std::shared_ptr<AgentClient> AgentHostState::once_client(Backend backend) {
    std::lock_guard lock(clients_mu_);
    auto& slot = backend == Backend::VeltCode ? velt_ : claude_api_;
    if (!slot) slot = in_process_client(backend);
    return slot;
}

// Builds nothing: slots still empty are left out. The returned pointers are copies, so callers use
// the clients after the locks are released. Claude can yield two, the in-process and the external
// one.
std::vector<std::shared_ptr<AgentClient>> AgentHostState::clients_of(std::optional<Backend> backend) const {
    std::vector<std::shared_ptr<AgentClient>> out;
    auto add = [&out](const std::shared_ptr<AgentClient>& c) {
        if (c) out.push_back(c);
    };
    if (!backend || *backend == Backend::VorelCode) add(vorel_);
    {
        std::lock_guard lock(clients_mu_);
        if (!backend || *backend == Backend::VeltCode) add(velt_);
        if (!backend || *backend == Backend::Claude) add(claude_api_);
    }
    if (!backend || *backend == Backend::Claude) {
        std::lock_guard lock(external_mu_);
        add(external_);
    }
    return out;
}

util::Expected<void, std::string> AgentHostState::select_backend(Backend backend) {
    if (backend == Backend::Claude && !allow_list_check()) return util::unexpected(std::string("not_available"));
    // Read before the new value is stored, and with the allow-list fallback applied, so the
    // questions cancelled below belong to the backend that was really in use. Selecting the same
    // backend again cancels nothing.
    Backend previous = selected_backend();
    {
        std::lock_guard lock(backend_mu_);
        backend_ = backend;
    }
    // Questions of the backend left behind could never be answered from the window.
    if (previous != backend)
        for (auto& c : clients_of(previous)) c->cancel_pending_permissions();
    return {};
}

util::Expected<void, std::string> AgentHostState::respond_permission(const std::string& request_id,
                                                                     const std::optional<std::string>& option_id) {
    // The request id finds the client that asked, whichever backend is selected now.
    for (auto& c : clients_of(std::nullopt))
        if (c->respond_permission(request_id, option_id)) return {};
    return util::unexpected(std::string("That request is no longer waiting for an answer."));
}

std::string AgentHostState::version() const {
    switch (selected_backend()) {
        case Backend::VorelCode:
            return "1.7.4";
        case Backend::VeltCode:
            return "1.1.1";
        case Backend::Claude:
            break;
    }
    return "";
}

util::Expected<void, std::string> AgentHostState::claude_set_api_key(const std::string& key) {
    if (!allow_list_check()) return util::unexpected(std::string("not_available"));
    return hooks_.save_claude_api_key(key);
}

util::Expected<void, std::string> AgentHostState::claude_clear_api_key() {
    if (!allow_list_check()) return util::unexpected(std::string("not_available"));
    (void)hooks_.clear_claude_api_key();
    return {};
}

// Clears the credentials only while the given token is still the stored one, so a late call about
// an old token leaves a newer sign-in alone.
bool AgentHostState::forget_account_token(const std::string& token) {
    auto stored = hooks_.stored_access_token();
    if (!stored || *stored != token) return false;
    return hooks_.clear_credentials();
}

asio::awaitable<util::Expected<Json, std::string>> AgentHostState::claude_modes() {
    if (!allow_list_check()) co_return util::unexpected(std::string("not_available"));
    // Forced, so tools added since the last look are found. The mode lookup below then reuses this
    // result: without the tools, `subscription` is false and `active` is the API key mode.
    bool subscription = static_cast<bool>(co_await external_claude_client(true));
    if (subscription) hooks_.install_adapter_in_background();
    auto active = co_await effective_claude_mode(false);
    Json out = Json::object();
    out["subscription"] = subscription;
    out["apiKey"] = true;
    out["active"] = std::string(wire_name(active));
    co_return out;
}

asio::awaitable<util::Expected<void, std::string>> AgentHostState::claude_set_mode(ClaudeMode mode) {
    if (!allow_list_check()) co_return util::unexpected(std::string("not_available"));
    // Only Subscription needs the external client. The lookup is not forced, so an earlier failure
    // still counts until a forced one succeeds.
    if (mode == ClaudeMode::Subscription && !co_await external_claude_client(false))
        co_return util::unexpected(std::string("A Claude.ai subscription needs node 22 or newer and the `claude` CLI."));
    // Taken after the wait above, since a mutex must not be held across a suspension that may
    // resume on another thread.
    std::lock_guard lock(mode_mu_);
    mode_ = mode;
    co_return util::Expected<void, std::string>{};
}

}  // namespace agent_host
