/*
 * Registers the agent commands in a command table and adapts each one to the agent host state. An
 * entry ties a command name to the services it needs, to the argument struct it fills and to a
 * small handler, which takes the AgentHostState out of the services. Short operations call the
 * state directly, while the others go through coroutines in the unnamed namespace that hold their
 * arguments while they wait. Prompts, cancels and option changes first ask the state for the
 * selected client and then talk to that client.
 */
#include "agent_host/agent_commands.h"

#include "agent_host/host_state.h"
#include "agent_host/sessions.h"
#include "agent_host/sign_in.h"
#include "command/task.h"

namespace agent_host {

namespace {

using command::arg;
using command::Services;
using Text = util::Expected<void, std::string>;

struct BackendArgs {
    Backend backend{};
};
struct ModeArgs {
    ClaudeMode mode{};
};
struct KeyArgs {
    std::string api_key;
};
struct TokenArgs {
    std::string access_token;
};
// An absent option_id is passed on as it is; AgentClient::respond_permission answers such a
// question as cancelled.
struct PermissionArgs {
    std::string request_id;
    std::optional<std::string> option_id;
};
struct PromptArgs {
    std::string session_id;
    std::string text;
};
struct SessionArgs {
    std::string session_id;
};
// Shared by sign-in and sign-out. An absent backend is handed on as absent, so the choice of a
// default is left to the called command.
struct BackendChoice {
    std::optional<Backend> backend;
};
struct OpenArgs {
    std::string cwd;
    bool fresh = false;
    std::optional<std::string> session_id;
};
struct ListArgs {
    std::string cwd;
};
// The value stays Json because options may differ in type: a string, a boolean or a number travels
// on unchanged.
struct OptionArgs {
    std::string session_id;
    std::string config_id;
    Json value;
};

// Returns a reference into the services, not a copy. The coroutines below keep it across their
// waits, so the state must outlive every command still running.
AgentHostState& host(Services& s) { return s.state<AgentHostState>(); }

command::Task<util::Expected<Json, std::string>> claude_modes(AgentHostState& h) { co_return co_await h.claude_modes(); }

command::Task<Text> claude_set_mode(AgentHostState& h, ClaudeMode mode) { co_return co_await h.claude_set_mode(mode); }

// Nothing here waits; it is a coroutine only because its command is registered as a task. Like the
// other wrappers it takes its arguments by value: they then live in the coroutine frame, whereas a
// reference to the handler's parameter would dangle once the handler has returned.
command::Task<Text> respond(AgentHostState& h, PermissionArgs a) {
    co_return h.respond_permission(a.request_id, a.option_id);
}

// The client is picked once, before the prompt is sent, so selecting another backend later does
// not redirect this prompt. The result tells only whether the turn could be started; its end
// arrives as a separate event.
command::Task<Text> prompt(AgentHostState& h, PromptArgs a) {
    auto choice = co_await h.selected_client();
    co_return co_await choice.client->prompt(std::move(a.session_id), std::move(a.text));
}

// Goes to the client that is selected when the cancel runs, found the same way as for a prompt.
command::Task<Text> cancel(AgentHostState& h, SessionArgs a) {
    auto choice = co_await h.selected_client();
    co_return co_await choice.client->cancel(std::move(a.session_id));
}

command::Task<util::Expected<Json, std::string>> open_session(AgentHostState& h, OpenArgs a) {
    co_return co_await open_session_command(h, std::move(a.cwd), a.fresh, std::move(a.session_id));
}

command::Task<util::Expected<Json, std::string>> list_sessions(AgentHostState& h, ListArgs a) {
    co_return co_await list_sessions_command(h, std::move(a.cwd));
}

command::Task<util::Expected<Json, std::string>> set_config_option(AgentHostState& h, OptionArgs a) {
    // The choice is a local of this coroutine, so it stays in place until the awaited call, which
    // gets the client by reference, has finished.
    auto choice = co_await h.selected_client();
    co_return co_await set_client_config_option(*choice.client, std::move(a.session_id), std::move(a.config_id),
                                                std::move(a.value));
}

command::Task<Json> status(AgentHostState& h) { co_return co_await status_command(h); }

command::Task<Text> authenticate(AgentHostState& h, BackendChoice a) {
    co_return co_await authenticate_command(h, a.backend);
}

command::Task<Text> logout(AgentHostState& h, BackendChoice a) { co_return co_await logout_command(h, a.backend); }

// Reads and may delete the stored credentials: disk work, so it leaves the thread the
// call arrived on (the window's) for the blocking pool.
command::Task<bool> forget_account_token(AgentHostState& h, TokenArgs a) {
    // The token is moved into the closure because the work runs on another thread. The state is
    // captured by reference and must stay alive until that work is done.
    auto forget = [&h, token = std::move(a.access_token)] { return h.forget_account_token(token); };
    co_return co_await runtime::blocking(std::move(forget));
}

}  // namespace

// Every entry of the table lists this need, since each handler begins by taking the AgentHostState
// from the services.
command::Need agent_host_state() { return command::state_of<AgentHostState>(command::Context::Agents); }

// The quoted names are what the window uses, so renaming a command or an argument breaks its
// callers, while the struct members can be renamed freely. For example, agent_prompt with
// sessionId "s1" and text "hi" fills PromptArgs and reaches the selected client's prompt with
// those two values.
void add_agent_commands(command::Table& t) {
    const auto agents = agent_host_state();
    t.sync("agent_backends", {agents}, [](Services& s) { return host(s).backends(); });
    t.sync("agent_select_backend", {agents}, {arg("backend", &BackendArgs::backend)},
           [](Services& s, BackendArgs a) { return host(s).select_backend(a.backend); });
    t.sync("agent_version", {agents}, [](Services& s) { return host(s).version(); });
    t.sync("agent_session_email", {agents}, [](Services& s) { return host(s).session_email(); });
    t.sync("agent_claude_set_api_key", {agents}, {arg("apiKey", &KeyArgs::api_key)},
           [](Services& s, KeyArgs a) { return host(s).claude_set_api_key(a.api_key); });
    t.sync("agent_claude_clear_api_key", {agents}, [](Services& s) { return host(s).claude_clear_api_key(); });
    // Unlike the sync entries around it, this handler returns a task, because the token work has
    // to move to the blocking pool.
    t.inline_("agent_forget_account_token", {agents}, {arg("accessToken", &TokenArgs::access_token)},
              [](Services& s, TokenArgs a) { return forget_account_token(host(s), std::move(a)); });
    t.task("agent_claude_modes", {agents}, [](Services& s) { return claude_modes(host(s)); });
    t.task("agent_claude_set_mode", {agents}, {arg("mode", &ModeArgs::mode)},
           [](Services& s, ModeArgs a) { return claude_set_mode(host(s), a.mode); });
    t.task("agent_respond_permission", {agents},
           {arg("requestId", &PermissionArgs::request_id), arg("optionId", &PermissionArgs::option_id)},
           [](Services& s, PermissionArgs a) { return respond(host(s), std::move(a)); });
    t.task("agent_prompt", {command::app_handle(), agents},
           {arg("sessionId", &PromptArgs::session_id), arg("text", &PromptArgs::text)},
           [](Services& s, PromptArgs a) { return prompt(host(s), std::move(a)); });
    t.task("agent_open_session", {command::app_handle(), agents},
           {arg("cwd", &OpenArgs::cwd), arg("fresh", &OpenArgs::fresh), arg("sessionId", &OpenArgs::session_id)},
           [](Services& s, OpenArgs a) { return open_session(host(s), std::move(a)); });
    t.task("agent_list_sessions", {command::app_handle(), agents}, {arg("cwd", &ListArgs::cwd)},
           [](Services& s, ListArgs a) { return list_sessions(host(s), std::move(a)); });
    t.task("agent_set_config_option", {command::app_handle(), agents},
           {arg("sessionId", &OptionArgs::session_id), arg("configId", &OptionArgs::config_id),
            arg("value", &OptionArgs::value)},
           [](Services& s, OptionArgs a) { return set_config_option(host(s), std::move(a)); });
    t.task("agent_status", {agents}, [](Services& s) { return status(host(s)); });
    t.task("agent_authenticate", {command::app_handle(), agents}, {arg("backend", &BackendChoice::backend)},
           [](Services& s, BackendChoice a) { return authenticate(host(s), a); });
    t.task("agent_logout", {command::app_handle(), agents}, {arg("backend", &BackendChoice::backend)},
           [](Services& s, BackendChoice a) { return logout(host(s), a); });
    t.task("agent_cancel", {agents}, {arg("sessionId", &SessionArgs::session_id)},
           [](Services& s, SessionArgs a) { return cancel(host(s), std::move(a)); });
}

}  // namespace agent_host
