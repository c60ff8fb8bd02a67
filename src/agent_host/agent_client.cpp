/*
 * Keeps one connection to an agent, in-process or a child process, and starts it on first use.
 * live_slot launches the transport and a background coroutine that serves it, then waits on a
 * one-shot channel for the handshake's result. The resulting slot stands for the connection: when
 * its last owner lets go, the tasks are released and the connection ends. Handlers for the agent's
 * requests work on state that they share with the client, such as permission questions and the
 * roots of live sessions. The slot lock covers starting and dropping a connection, while a
 * separate mutex guards the session map.
 */
#include "agent_host/agent_client.h"

#include <cerrno>

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <fmt/format.h>

#include "agent_host/connection_tasks.h"
#include "agent_host/elicitation.h"
#include "agent_host/permission_queue.h"
#include "agent_host/prompt_turn.h"
#include "agent_host/session_files.h"
#include "agent_host/update_pieces.h"
#include "ax_acp/protocol.h"
#include "ax_acp/workspace/paths.h"
#include "log/log.h"
#include "runtime/asio_runtime.h"

namespace agent_host {

namespace fs = std::filesystem;
using jsonrpc::Connection;
using jsonrpc::Error;
using jsonrpc::Result;
using jsonrpc::Run;

// Owned jointly by the client and the handlers of its connections, so a connection still winding
// down can use it after the client is gone.
struct AgentClient::Shared {
    PermissionQueue permissions;
    // Guards `live`, which file requests read on pool threads. It is mutable so that lookups
    // through a const reference can lock it.
    mutable std::mutex live_mu;
    std::map<std::string, SessionRoots> live;
    // Numbers the connections from 1, so that the questions of one can be cancelled without
    // touching those of another.
    std::atomic<std::uint64_t> next_connection{1};
};

struct AgentClient::Slot {
    Slot(AgentConnection c, std::shared_ptr<std::atomic<bool>> cl, std::shared_ptr<ConnectionTasks> t)
        : connection(std::move(c)), closed(std::move(cl)), tasks(std::move(t)) {}
    // A copy's destructor would release the tasks while the original is still in use.
    Slot(const Slot&) = delete;
    AgentConnection connection;
    // Set by run_agent_connection when serving has ended; live_slot reads it to decide whether to
    // start anew.
    std::shared_ptr<std::atomic<bool>> closed;
    std::shared_ptr<ConnectionTasks> tasks;
    // Letting go of the connection ends it.
    ~Slot() { tasks->release(); }
};

// ---- free helpers ----

util::Expected<SessionRoots, std::string> validate_session_root(const std::string& path) {
    // Checked first because a relative path would otherwise be resolved against the process's
    // working directory.
    if (!ax_acp::is_absolute_path(path)) return util::unexpected(fmt::format("{} is not an absolute path.", path));
    std::error_code ec;
    // With the error code the call doesn't throw: a missing or unreadable path gives false and the
    // same message as a plain file.
    if (!fs::is_directory(fs::path(path), ec)) return util::unexpected(fmt::format("{} is not a directory.", path));
    return SessionRoots{fs::path(path), {}};
}

std::string protocol_error_display(const Error& error) {
    // Without a message the code stands in for it: code -32603, no message and the datum "x" give
    // `-32603: "x"`, with quotes, since the datum is dumped as JSON.
    std::string text = error.message.empty() ? std::to_string(error.code) : error.message;
    // A null datum is no datum, as the agent's error record reads it.
    if (error.data && !error.data->is_null()) {
        std::string data;
        try {
            data = error.data->dump(2);
        } catch (...) {
            // The strict dump throws on text that isn't valid UTF-8. This second one replaces the
            // bad bytes, so showing an error can't itself fail on them.
            data = error.data->dump(-1, ' ', false, Json::error_handler_t::replace);
        }
        text += ": " + data;
    }
    return text;
}

std::string protocol_error_text(const Error& error) {
    // A fixed word in place of the agent's own message and data, so callers can recognise a needed
    // sign-in without matching free text.
    if (error.code == -32000) return "auth_required";
    return protocol_error_display(error);
}

Json list_sessions_request(const std::string& cwd) { return Json{{"cwd", cwd}}; }

Json config_options_json(const Json* options) {
    // The members the protocol defines for an option, in its order; others are dropped.
    static const char* const kMembers[] = {"id", "name", "description", "category", "type", "currentValue", "options",
                                           "_meta"};
    Json out = Json::array();
    // An absent or malformed list becomes an empty array, so callers get an array in every case.
    if (!options || !options->is_array()) return out;
    for (const auto& o : *options) {
        // An entry without `id` or `type` is left out and the rest are kept. For example,
        // `{"id":"m"}` is skipped, while `{"id":"m","type":"t","x":1}` loses only `x`.
        if (!o.is_object() || !o.contains("id") || !o.contains("type")) continue;
        Json kept = Json::object();
        for (const char* key : kMembers)
            if (auto it = o.find(key); it != o.end()) kept[key] = *it;
        out.push_back(std::move(kept));
    }
    return out;
}

// ---- the agent's requests ----

namespace {

// Copied by value into the callbacks, so they stay valid after register_handlers has returned.
struct Handlers {
    std::shared_ptr<AgentClient::Shared> shared;
    HostWindow window;
    std::string update_event, permission_event;
    std::uint64_t connection = 0;
};

// The roots of a live session, looked up as a file request is checked.
SessionLookup live_roots(const AgentClient::Shared& shared) {
    // Holds a plain reference, so the caller must keep Shared alive while the lookup is used. The
    // roots are copied out, which frees the mutex before any file is touched, and a session that
    // has been removed is no longer found.
    return [&shared](const std::string& session) -> std::optional<SessionRoots> {
        std::lock_guard lock(shared.live_mu);
        auto it = shared.live.find(session);
        if (it == shared.live.end()) return std::nullopt;
        return it->second;
    };
}

// Moves blocking file work off the coroutine's executor. An exception from the job becomes an
// internal error reply instead of escaping into the connection.
template <class F>
asio::awaitable<Result> on_pool(F fn) {
    auto step = [fn = std::move(fn)]() mutable -> Result {
        try {
            return fn();
        } catch (const std::exception& e) {
            return util::unexpected(Error::internal_error(Json(std::string(e.what()))));
        }
    };
    co_return co_await runtime::blocking(std::move(step));
}

// The members of a message the window receives, in the protocol's order, when the
// required ones have their types; other members are not passed on, and a null
// `_meta` is no `_meta`. The members are moved out of `params`, which is left
// unspecified: every streamed chunk passes here, and a deep copy of each is needless
// work on the stream's way to the window.
struct Member {
    const char* name;
    Json::value_t type;  // discarded: optional, any type
};
std::optional<Json> protocol_record(Json& params, std::initializer_list<Member> members) {
    if (!params.is_object()) return std::nullopt;
    Json out = Json::object();
    for (const auto& m : members) {
        auto it = params.find(m.name);
        bool optional = m.type == Json::value_t::discarded;
        // A null counts as absent only for optional members; a null required member fails the type
        // check below. On failure the members already moved are gone from `params`, so the caller
        // can't fall back on it.
        if (it == params.end() || (optional && it->is_null())) {
            if (optional) continue;
            return std::nullopt;
        }
        if (!optional && it->type() != m.type) return std::nullopt;
        out[m.name] = std::move(*it);
    }
    return out;
}

// An update names its kind in `sessionUpdate`; kinds the window does not know still
// pass, the window skips them.
std::optional<Json> session_update_payload(Json& params) {
    auto out = protocol_record(params, {{"sessionId", Json::value_t::string},
                                        {"update", Json::value_t::object},
                                        {"_meta", Json::value_t::discarded}});
    if (!out) return out;
    // The lookup relies on protocol_record having checked that `update` is an object.
    auto kind = (*out)["update"].find("sessionUpdate");
    if (kind == (*out)["update"].end() || !kind->is_string()) return std::nullopt;
    return out;
}

std::optional<Json> permission_request_payload(Json& params) {
    return protocol_record(params, {{"sessionId", Json::value_t::string},
                                    {"toolCall", Json::value_t::object},
                                    {"options", Json::value_t::array},
                                    {"_meta", Json::value_t::discarded}});
}

void register_handlers(Connection& conn, const Handlers& h) {
    conn.on_notification(acp::client_method::session_update, Run::Inline,
                         [h](Json params, Connection) -> asio::awaitable<void> {
                             auto update = session_update_payload(params);
                             if (!update) {
                                 // A notification has no reply, so a malformed one can only be
                                 // logged.
                                 vlog::warn(kClientLogTarget, "Ignoring a session update without a session id, an update and its kind");
                                 co_return;
                             }
                             for (auto& piece : update_pieces(std::move(*update))) {
                                 if (auto err = h.window.emit(h.update_event, piece)) {
                                     vlog::error(kClientLogTarget, "Failed to emit agent session update: {}", *err);
                                     // Once one piece fails the rest are skipped, so the window
                                     // doesn't get a later piece after a gap.
                                     break;
                                 }
                             }
                             co_return;
                         });
    // Run as a task because it stays suspended until the user answers, whereas the update handler
    // above never awaits.
    conn.on_request(
        acp::client_method::session_request_permission, Run::Task,
        [h](Json params, Connection) -> asio::awaitable<Result> {
            auto request = permission_request_payload(params);
            if (!request)
                co_return util::unexpected(
                    Error::invalid_params("a permission request needs sessionId, toolCall and options"));
            // The question is queued before the window hears of it, so even an immediate answer
            // finds its id.
            auto [id, answer] = h.shared->permissions.ask(h.connection);
            Json payload = Json::object();
            payload["requestId"] = id;
            payload["request"] = std::move(*request);
            if (auto err = h.window.emit(h.permission_event, payload)) {
                vlog::error(kClientLogTarget, "Failed to emit agent permission request: {}", *err);
                // The window never showed the question, so nobody could answer it; dropping it
                // keeps the wait below from hanging.
                h.shared->permissions.drop(id);
            }
            co_return permission_answer(co_await answer.wait());
        });
    auto shared = h.shared;
    conn.on_request(acp::client_method::fs_read_text_file, Run::Task,
                    [shared](Json params, Connection) -> asio::awaitable<Result> {
                        // The job's own shared pointer keeps Shared alive on the pool thread,
                        // where live_roots holds only a reference to it.
                        auto job = [shared, params = std::move(params)] {
                            return read_session_file(live_roots(*shared), params);
                        };
                        co_return co_await on_pool(std::move(job));
                    });
    conn.on_request(acp::client_method::fs_write_text_file, Run::Task,
                    [shared](Json params, Connection) -> asio::awaitable<Result> {
                        auto job = [shared, params = std::move(params)] {
                            return write_session_file(live_roots(*shared), params);
                        };
                        co_return co_await on_pool(std::move(job));
                    });
    register_elicitation(conn, h.window);
}

Json initialize_params(const AgentClientConfig& config) {
    // What is declared here has to match register_handlers: an agent told that it may read and
    // write files will send those requests. Terminals are declared false, as no handler for them
    // is registered there.
    Json caps = Json::object();
    caps["fs"] = Json{{"readTextFile", true}, {"writeTextFile", true}};
    caps["terminal"] = false;
    caps["elicitation"] = Json{{"url", Json::object()}};
    // Declared so the built-in agent offers its boolean options (auto-approve).
    caps["session"] = Json{{"configOptions", Json{{"boolean", Json::object()}}}};
    Json p = Json::object();
    p["protocolVersion"] = acp::kProtocolVersion;
    p["clientCapabilities"] = std::move(caps);
    p["clientInfo"] = Json{{"name", config.client_name}, {"version", config.client_version}};
    return p;
}

using StartResult = util::Expected<AgentConnection, std::string>;

// Shared by live_slot, which waits for the result, and the connection's coroutine, which sends it.
// If `result` is emptied or destroyed before anything was sent, the waiter gets no value and
// reports a general failure.
struct Start {
    Json init;
    std::chrono::milliseconds bound;
    Oneshot<StartResult>::Sender result;
    std::shared_ptr<ConnectionTasks> tasks;
};

asio::awaitable<util::Expected<void, Error>> initialize_agent(Connection c, std::shared_ptr<Start> start) {
    using namespace asio::experimental::awaitable_operators;
    auto ex = co_await asio::this_coro::executor;
    asio::steady_timer bound(ex, start->bound);
    auto asking = c.request(acp::agent_method::initialize, start->init);
    // When the agent answers first, the `||` operator cancels this timer. as_tuple makes the
    // cancellation an ordinary value instead of an exception.
    auto timing = bound.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
    auto race = std::move(asking) || std::move(timing);
    auto first = co_await std::move(race);
    if (first.index() == 1) {
        // Fractions are kept, so a bound of 1500 ms reads as 1.5 seconds.
        auto seconds = std::chrono::duration<double>(start->bound).count();
        std::string text = fmt::format("the agent did not answer within {} seconds", seconds);
        // The waiting live_slot gets the precise text first; the error returned after it ends the
        // serving and is logged there.
        start->result.send(util::unexpected("Agent failed to start: " + text));
        co_return util::unexpected(Error::internal_error(Json(text)));
    }
    auto answer = std::get<0>(std::move(first));
    if (!answer) {
        start->result.send(util::unexpected("Agent failed to start: " + answer.error().display()));
        co_return util::unexpected(answer.error());
    }
    AgentConnection connection{{}, c};
    // Malformed entries are passed over and don't fail the start: `[{"id":"a"},{"id":3},"x"]`
    // leaves just "a".
    if (auto it = answer->find("authMethods"); it != answer->end() && it->is_array())
        for (const auto& m : *it)
            if (m.is_object() && m.contains("id") && m["id"].is_string()) connection.auth_method_ids.push_back(m["id"]);
    start->result.send(std::move(connection));
    start->result = {};
    // Returning from here ends the serving, so the coroutine stays suspended until a slot's
    // destructor or a failed start releases the tasks.
    co_await start->tasks->released();
    co_return util::Expected<void, Error>{};
}

asio::awaitable<void> run_agent_connection(std::unique_ptr<jsonrpc::Duplex> transport, Handlers handlers,
                                           std::shared_ptr<Start> start, std::shared_ptr<std::atomic<bool>> closed) {
    auto ex = co_await asio::this_coro::executor;
    jsonrpc::Options options;
    options.log_target = kClientLogTarget;
    Connection conn(ex, std::move(transport), options);
    // Registered before serving begins, so the agent's first messages already find their handlers.
    register_handlers(conn, handlers);
    auto main = [start](Connection c) { return initialize_agent(std::move(c), start); };
    auto result = co_await conn.serve(main);
    if (!result) vlog::warn(kClientLogTarget, "Agent connection ended: {}", result.error().display());
    // If the transport ended before the handshake sent a result, emptying the sender wakes
    // live_slot with no value instead of leaving it waiting.
    start->result = {};
    closed->store(true);
    // Cancels only this connection's questions, as a newer connection may already have its own
    // open.
    handlers.shared->permissions.cancel(handlers.connection);
    co_await start->tasks->end_turns();
}

asio::awaitable<void> in_process_agent_task(InProcessRunner run, std::unique_ptr<jsonrpc::Duplex> end,
                                            std::string title, std::string host_title) {
    auto result = co_await run(std::move(end), std::move(host_title));
    // The agent's failure is only logged here; live_slot learns of trouble through the handshake.
    if (!result) vlog::error(kClientLogTarget, "{} agent stopped: {}", title, result.error().display());
}

}  // namespace

// ---- the client ----

AgentClient::AgentClient(AgentClientConfig config, HostWindow window)
    : config_(std::move(config)), window_(std::move(window)), shared_(std::make_shared<Shared>()) {}

// Dropping the client's slot releases the connection, unless a running call still holds that slot.
AgentClient::~AgentClient() = default;

asio::awaitable<util::Expected<AgentConnection, std::string>> AgentClient::connection() {
    auto slot = co_await live_slot();
    if (!slot) co_return util::unexpected(slot.error());
    // The caller gets a copy that doesn't keep the connection alive: it ends with the slot,
    // whoever still has a copy.
    co_return (*slot)->connection;
}

asio::awaitable<util::Expected<std::shared_ptr<AgentClient::Slot>, std::string>> AgentClient::live_slot() {
    // Held until the handshake is over, so callers arriving meanwhile wait and then share the new
    // connection instead of launching a second agent.
    auto guard = co_await slot_lock_.lock();
    // A connection whose transport has ended counts as ended even before its task
    // has finished closing, so a request right after an agent's exit starts anew.
    if (slot_ && !slot_->closed->load() && !slot_->connection.handle.closed()) co_return slot_;

    auto [sender, receiver] = Oneshot<StartResult>::make();
    auto start = std::make_shared<Start>(
        Start{initialize_params(config_), config_.start_bound, std::move(sender), std::make_shared<ConnectionTasks>()});
    auto closed = std::make_shared<std::atomic<bool>>(false);
    Handlers handlers{shared_, window_, config_.session_update_event, config_.permission_event,
                      shared_->next_connection.fetch_add(1)};
    auto& io = runtime::io_context();
    std::unique_ptr<jsonrpc::Duplex> transport;
    const char* label;
    if (auto* in = std::get_if<InProcessLaunch>(&config_.launch)) {
        label = "in-process";
        auto [client_end, agent_end] = jsonrpc::memory_pair(io.get_executor());
        transport = std::move(client_end);
        // The in-process agent belongs to the same task group as its connection, so both are
        // managed through one object.
        start->tasks->start(in_process_agent_task(in->run, std::move(agent_end), in->title, in->host_title));
    } else {
        label = "external";
        auto child = acp::start_child_transport(io.get_executor(), std::get<ExternalLaunch>(config_.launch).program);
        if (!child) {
            // The cause goes to the log, while the caller gets a general message.
            vlog::warn(kClientLogTarget, "Agent connection ended: {}", child.error());
            co_return util::unexpected(std::string("Agent failed to start."));
        }
        transport = std::move(*child);
    }
    // Copied out because `start` is dropped below, and both the failure path and the slot still
    // need the tasks.
    auto tasks = start->tasks;
    tasks->start(run_agent_connection(std::move(transport), std::move(handlers), start, closed));
    ConnectionTasks::keep_until_application_end(tasks);
    // Leaves the sender to the connection's coroutine alone. If this frame kept it too, the
    // channel would stay open after that coroutine had gone and the wait below might not end.
    start.reset();
    auto outcome = co_await receiver.wait();
    if (!outcome) co_return util::unexpected(std::string("Agent failed to start."));
    if (!*outcome) {
        // No slot exists yet whose destructor would do this, so a failed start has to release its
        // tasks itself.
        tasks->release();
        co_return util::unexpected(outcome->error());
    }
    vlog::info(kClientLogTarget, "Agent connected ({})", label);
    // Built in place: a temporary slot would end the connection as it goes.
    slot_ = std::make_shared<Slot>(**outcome, closed, tasks);
    co_return slot_;
}

util::Expected<void, std::string> AgentClient::respond_permission(const std::string& request_id,
                                                                  const std::optional<std::string>& option_id) {
    return shared_->permissions.respond(request_id, option_id);
}

// Without a connection number this covers the questions of all connections.
void AgentClient::cancel_pending_permissions() { shared_->permissions.cancel(); }

std::size_t AgentClient::pending_permission_count() const { return shared_->permissions.count(); }

asio::awaitable<util::Expected<void, std::string>> AgentClient::prompt(std::string session_id, std::string text) {
    // Starts an agent if none is live. The call returns once the turn has been started; the turn
    // gets the event name with which to report its end to the window.
    auto slot = co_await live_slot();
    if (!slot) co_return util::unexpected(slot.error());
    Json block = Json::object();
    block["type"] = "text";
    block["text"] = std::move(text);
    Json request = Json::object();
    // Copied, because the id itself is moved into the turn below.
    request["sessionId"] = session_id;
    request["prompt"] = Json::array({std::move(block)});
    (*slot)->tasks->start_turn(run_prompt_turn(window_, (*slot)->connection.handle, std::move(session_id),
                                               config_.turn_end_event, std::move(request)));
    co_return util::Expected<void, std::string>{};
}

asio::awaitable<util::Expected<void, std::string>> AgentClient::cancel(std::string session_id) {
    // Done before waiting for the slot lock, which a starting connection can hold for as long as
    // the handshake takes.
    cancel_pending_permissions();
    auto guard = co_await slot_lock_.lock();
    // With no connection there is no turn to stop, so this succeeds and doesn't launch an agent
    // just to cancel.
    if (!slot_) co_return util::Expected<void, std::string>{};
    Json params = Json::object();
    params["sessionId"] = std::move(session_id);
    // A false result means that the notification couldn't be handed over, and it is reported as
    // never received.
    if (!slot_->connection.handle.notify(acp::agent_method::session_cancel, std::move(params)))
        co_return util::unexpected(protocol_error_display(Error::never_received(acp::agent_method::session_cancel)));
    co_return util::Expected<void, std::string>{};
}

asio::awaitable<void> AgentClient::take_connection() {
    {
        // The slot lock is let go before the questions' lock is taken: the two are
        // never held together.
        auto guard = co_await slot_lock_.lock();
        // Gives up only the client's share: a call still holding the slot keeps the connection up
        // until it finishes.
        slot_.reset();
    }
    cancel_pending_permissions();
}

void AgentClient::add_live_session(const std::string& id, SessionRoots roots) {
    std::lock_guard lock(shared_->live_mu);
    // An id that is already present gets the new roots in place of the old ones.
    shared_->live[id] = std::move(roots);
}

void AgentClient::remove_live_session(const std::string& id) {
    std::lock_guard lock(shared_->live_mu);
    // An unknown id is ignored. File requests checked after this no longer find roots for the
    // session.
    shared_->live.erase(id);
}

std::optional<SessionRoots> AgentClient::live_session(const std::string& id) const {
    std::lock_guard lock(shared_->live_mu);
    auto it = shared_->live.find(id);
    if (it == shared_->live.end()) return std::nullopt;
    // Returned as a copy, so the caller keeps no reference into the map once the lock is gone.
    return it->second;
}

}  // namespace agent_host
