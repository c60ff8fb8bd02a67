/*
 * Plays the host side of a JSON-RPC conversation in memory, so agent code can be tested without a
 * real client. Handlers registered in the constructor write what arrives into a shared `State`
 * under its mutex and wake waiting tests, which read copies. File requests pass a workspace check
 * before they touch the disk; permission questions take the next scripted answer, and a held one
 * waits for the `release` token. The `stop` token ends the serve loops, and the destructor fires
 * both tokens before it waits for those loops. Separately, recorded lines can be piped through a
 * Node script that checks them.
 */
#include "host_client.h"

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <optional>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include "ax_acp/agent/acp_connection.h"
#include "ax_acp/agent/cancel.h"
#include "ax_acp/protocol.h"
#include "ax_acp/workspace/paths.h"
#include "peers_support.h"
#include "process/run.h"
#include "runtime/asio_runtime.h"
#include "sys/atomic_file.h"
#include "sys/read_file.h"
#include "util/os_error.h"
#include "util/utf8.h"

namespace axtest {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using jsonrpc::Connection;
using jsonrpc::Error;

// Shared by the test's thread and the handlers, each of which holds a `shared_ptr` to it and so
// does not depend on the TestHost object. `mu` guards the members declared below it; the ones
// above are set up and torn down by the test's thread.
struct TestHost::State {
    HostOptions options;
    asio::any_io_executor ex = runtime::io_context().get_executor();
    std::unique_ptr<jsonrpc::Duplex> agent_end;
    std::optional<Connection> host;
    std::optional<Connection> agent;
    std::shared_ptr<ax_acp::ClientConnection> client;
    ax_acp::CancelToken stop;
    ax_acp::CancelToken release;
    std::future<void> host_done, agent_done;

    mutable std::mutex mu;
    mutable std::condition_variable cv;
    std::map<std::string, std::vector<fs::path>> sessions;  // cwd first, then the roots
    std::deque<PermissionAnswer> script;
    PermissionAnswer fallback = PermissionAnswer::error(-32603, "no scripted permission answer");
    std::optional<PermissionAnswer> released;
    std::vector<json> questions, updates, requests;
    std::string received;  // JSON-RPC lines

    // Under `mu`.
    void log_message(const char* method, const json& params, bool request) {
        json msg;
        msg["jsonrpc"] = "2.0";
        // The id is the request's index in `requests`, not the one the agent sent: the third
        // request gets 2. This holds because `record` logs before it appends.
        if (request) msg["id"] = requests.size();
        msg["method"] = method;
        msg["params"] = params;
        received += msg.dump() + "\n";
    }

    void record(const char* method, const json& params) {
        std::lock_guard lock(mu);
        log_message(method, params, true);
        json entry;
        entry["method"] = method;
        entry["params"] = params;
        requests.push_back(std::move(entry));
        cv.notify_all();
    }

    // The lexically normal path when it lies beneath one of the session's folders.
    util::Expected<fs::path, Error> check(const json& params) const {
        // Callers run `valid_params` first, since `value` throws when the key holds something
        // other than a string.
        const std::string path = params.value("path", "");
        auto outside = [&] {
            return util::unexpected(Error::invalid_params(path + " is outside the session's workspace"));
        };
        if (!ax_acp::is_absolute_path(path)) return outside();
        const fs::path normal = ax_acp::absolutize_path(path);
        std::lock_guard lock(mu);
        auto it = sessions.find(params.value("sessionId", ""));
        // An unknown session gets the same error as a path outside its folders, so a test must
        // call `add_session` before any file request.
        if (it == sessions.end()) return outside();
        for (const auto& folder : it->second) {
            const fs::path f = ax_acp::absolutize_path(folder);
            // Compares whole components, not characters: for folder "/work/app" and path
            // "/work/application/x" the first two components match, then "app" differs from
            // "application", so the path is not under it. A plain prefix test would accept it. The
            // folder itself counts as under.
            auto fi = f.begin(), pi = normal.begin();
            bool under = true;
            for (; fi != f.end(); ++fi, ++pi) {
                if (fi->empty()) continue;
                if (pi == normal.end() || *pi != *fi) {
                    under = false;
                    break;
                }
            }
            if (under) return normal;
        }
        return outside();
    }
};

namespace {

bool valid_params(const json& p, std::initializer_list<const char*> strings) {
    if (!p.is_object()) return false;
    // `contains` has to come first: on a const json, `[]` with a missing key is undefined
    // behaviour.
    for (const char* key : strings)
        if (!p.contains(key) || !p[key].is_string()) return false;
    return true;
}

std::optional<std::uint64_t> count_param(const json& p, const char* key) {
    // A negative, fractional or non-numeric value counts as not given; it does not make the
    // request fail.
    if (!p.contains(key) || !p[key].is_number_unsigned()) return std::nullopt;
    return p[key].get<std::uint64_t>();
}

jsonrpc::Result read_text_file(TestHost::State& st, const json& params) {
    if (!valid_params(params, {"sessionId", "path"})) return util::unexpected(Error::invalid_params("bad params"));
    auto path = st.check(params);
    if (!path) return util::unexpected(path.error());
    auto text = sys::read_regular_file(*path);
    if (!text) {
        // A missing file gets its own code and the path as `uri`, so the agent can tell it from
        // other read failures, which become internal errors below.
        if (text.error() == ENOENT) {
            json data;
            data["uri"] = params["path"];
            return util::unexpected(Error{-32002, "Resource not found", std::move(data)});
        }
        return util::unexpected(Error::internal_error(json(util::os_error_text(text.error()))));
    }
    // Checked before the text enters a json value, because dumping one that holds invalid UTF-8
    // throws.
    if (!util::is_valid_utf8(*text))
        return util::unexpected(Error::internal_error(json("stream did not contain valid UTF-8")));
    json out;
    const auto line = count_param(params, "line");
    const auto limit = count_param(params, "limit");
    if (!line && !limit) {
        out["content"] = std::move(*text);
        return out;
    }
    const std::uint64_t skip = line && *line > 0 ? *line - 1 : 0;
    out["content"] = ax_acp::join_selected_lines(*text, skip, limit);
    return out;
}

jsonrpc::Result write_text_file(TestHost::State& st, const json& params) {
    if (!valid_params(params, {"sessionId", "path", "content"}))
        return util::unexpected(Error::invalid_params("bad params"));
    auto path = st.check(params);
    if (!path) return util::unexpected(path.error());
    std::error_code ec;
    if (path->has_parent_path()) fs::create_directories(path->parent_path(), ec);
    // `ec` stays clear when there was no parent to create, so one check serves both cases.
    if (ec) return util::unexpected(Error::internal_error(json(util::os_error_text(ec))));
    auto written = sys::write_file_atomic(*path, params["content"].get_ref<const std::string&>());
    if (!written) return util::unexpected(Error::internal_error(json(written.error())));
    return json::object();
}

// The outcome is nested: select("a") becomes {"outcome":{"outcome":"selected","optionId":"a"}}.
// Only Kind::Error turns into a JSON-RPC error. `ask` replaces a held answer before it gets here,
// as the default branch would report a selection.
jsonrpc::Result answer_of(const PermissionAnswer& a) {
    json outcome;
    switch (a.kind) {
        case PermissionAnswer::Kind::Error: return util::unexpected(Error{a.code, a.message, std::nullopt});
        case PermissionAnswer::Kind::Cancelled: outcome["outcome"] = "cancelled"; break;
        default:
            outcome["outcome"] = "selected";
            outcome["optionId"] = a.option_id;
            break;
    }
    json out;
    out["outcome"] = std::move(outcome);
    return out;
}

asio::awaitable<jsonrpc::Result> ask(std::shared_ptr<TestHost::State> st, json params) {
    PermissionAnswer answer;
    {
        std::lock_guard lock(st->mu);
        // Recorded and answered under one lock, so answers go to questions in the order they are
        // listed. Scripted answers are used up; the fallback is not.
        st->questions.push_back(params);
        if (st->script.empty()) {
            answer = st->fallback;
        } else {
            answer = st->script.front();
            st->script.pop_front();
        }
        st->cv.notify_all();
    }
    if (answer.kind == PermissionAnswer::Kind::Hold) {
        // The lock above is already released here. Keeping it across the wait would block
        // `release_held`, which needs `mu` to set the answer this waits for.
        co_await st->release.wait();
        std::lock_guard lock(st->mu);
        answer = st->released.value_or(PermissionAnswer::cancelled());
    }
    co_return answer_of(answer);
}

// Serves as the main task of both connections: it does nothing but stay pending, so they keep
// serving until `stop` is cancelled.
asio::awaitable<util::Expected<void, Error>> until_stopped(ax_acp::CancelToken stop) {
    co_await stop.wait();
    co_return util::Expected<void, Error>{};
}

}  // namespace

TestHost::TestHost(HostOptions options) : state_(std::make_shared<State>()) {
    state_->options = std::move(options);
    auto [agent_end, host_end] = jsonrpc::memory_pair(state_->ex);
    state_->agent_end = std::move(agent_end);
    Connection host(state_->ex, std::move(host_end));
    auto st = state_;
    // Inline, not a task: `settle` relies on updates being recorded before a later request is
    // answered.
    host.on_notification(acp::client_method::session_update, jsonrpc::Run::Inline,
                         [st](json params, Connection) -> asio::awaitable<void> {
                             std::lock_guard lock(st->mu);
                             st->log_message(acp::client_method::session_update, params, false);
                             st->updates.push_back(std::move(params));
                             st->cv.notify_all();
                             co_return;
                         });
    // A task, because a held answer may stay pending for long and the host must go on reading
    // other messages meanwhile.
    host.on_request(acp::client_method::session_request_permission, jsonrpc::Run::Task,
                    [st](json params, Connection) -> asio::awaitable<jsonrpc::Result> {
                        st->record(acp::client_method::session_request_permission, params);
                        co_return co_await ask(st, std::move(params));
                    });
    // With the option off no handler exists, so such a request does not show up in `requests()`
    // either.
    if (state_->options.read_text_file)
        host.on_request(acp::client_method::fs_read_text_file, jsonrpc::Run::Task,
                        [st](json params, Connection) -> asio::awaitable<jsonrpc::Result> {
                            st->record(acp::client_method::fs_read_text_file, params);
                            co_return read_text_file(*st, params);
                        });
    if (state_->options.write_text_file)
        host.on_request(acp::client_method::fs_write_text_file, jsonrpc::Run::Task,
                        [st](json params, Connection) -> asio::awaitable<jsonrpc::Result> {
                            st->record(acp::client_method::fs_write_text_file, params);
                            co_return write_text_file(*st, params);
                        });
    for (auto& [method, handler] : state_->options.handlers) {
        std::string name = method;
        auto inner = handler;
        host.on_request(method, jsonrpc::Run::Task,
                        [st, name, inner](json params, Connection c) -> asio::awaitable<jsonrpc::Result> {
                            st->record(name.c_str(), params);
                            co_return co_await inner(std::move(params), std::move(c));
                        });
    }
    state_->host = host;
    auto stop = state_->stop;
    // The lambda is passed uncalled so that `co_spawn` keeps its captures alive with the
    // coroutine. The future lets the destructor wait for the end of serving.
    state_->host_done = asio::co_spawn(
        state_->ex,
        [host, stop]() mutable -> asio::awaitable<void> {
            auto main = [stop](Connection) { return until_stopped(stop); };
            co_await host.serve(main);
        },
        asio::use_future);
}

TestHost::~TestHost() {
    // Held questions are answered first, so their handlers can finish before the connections stop.
    // If the test has already released them, its answer stands.
    release_held(PermissionAnswer::error(-32603, "the host closed"));
    state_->stop.cancel();
    if (state_->agent_done.valid()) state_->agent_done.wait();
    state_->host_done.wait();
    state_->client.reset();
    state_->agent.reset();
    // The handlers hold the State, which holds this connection; dropping it here breaks that
    // circle, which would otherwise keep both alive.
    state_->host.reset();
}

// Builds the connection on the first call and returns the same one later. It uses up the agent's
// end, so a test picks either this or `take_agent_end`, not both.
std::shared_ptr<ax_acp::ClientConnection> TestHost::client() {
    if (state_->client) return state_->client;
    Connection agent(state_->ex, take_agent_end());
    state_->agent = agent;
    state_->client = std::make_shared<ax_acp::JsonRpcClientConnection>(agent);
    auto stop = state_->stop;
    state_->agent_done = asio::co_spawn(
        state_->ex,
        [agent, stop]() mutable -> asio::awaitable<void> {
            auto main = [stop](Connection) { return until_stopped(stop); };
            co_await agent.serve(main);
        },
        asio::use_future);
    return state_->client;
}

std::unique_ptr<jsonrpc::Duplex> TestHost::take_agent_end() { return std::move(state_->agent_end); }

jsonrpc::Connection& TestHost::connection() { return *state_->host; }

json TestHost::initialize_params() const {
    json fs_caps;
    fs_caps["readTextFile"] = state_->options.read_text_file;
    fs_caps["writeTextFile"] = state_->options.write_text_file;
    json config_options;
    config_options["boolean"] = json::object();
    json session;
    session["configOptions"] = std::move(config_options);
    json caps;
    caps["fs"] = std::move(fs_caps);
    caps["terminal"] = state_->options.terminal;
    caps["session"] = std::move(session);
    json info;
    info["name"] = "vorel";
    info["version"] = "1.0.0";
    json params;
    params["protocolVersion"] = 1;
    params["clientCapabilities"] = std::move(caps);
    params["clientInfo"] = std::move(info);
    return params;
}

void TestHost::add_session(const std::string& id, const fs::path& cwd, const std::vector<fs::path>& roots) {
    std::vector<fs::path> folders{cwd};
    folders.insert(folders.end(), roots.begin(), roots.end());
    std::lock_guard lock(state_->mu);
    state_->sessions[id] = std::move(folders);
}

void TestHost::script_permissions(std::vector<PermissionAnswer> answers) {
    std::lock_guard lock(state_->mu);
    for (auto& a : answers) state_->script.push_back(std::move(a));
}

void TestHost::set_fallback_permission(PermissionAnswer answer) {
    std::lock_guard lock(state_->mu);
    state_->fallback = std::move(answer);
}

void TestHost::release_held(PermissionAnswer answer) {
    {
        std::lock_guard lock(state_->mu);
        // The first answer stays for good, as held coroutines may be reading it already.
        if (state_->released) return;
        state_->released = std::move(answer);
    }
    // Cancelled after the answer is stored, so a woken question finds it, and outside the lock,
    // which that question takes next.
    state_->release.cancel();
}

void TestHost::settle() const {
    // Without `client()` there is no agent connection to send from, so the readers then return
    // only what has been handled so far. Tests that serve the agent's end themselves must do their
    // own waiting.
    if (!state_->agent) return;
    Connection agent = *state_->agent;
    auto ask = [agent]() mutable -> asio::awaitable<void> {
        // Nothing here answers this method: the error answer is the point.
        auto answered = co_await agent.request("test/settle", json::object());
        (void)answered;
    };
    auto done = asio::co_spawn(state_->ex, ask(), asio::use_future);
    done.wait_for(std::chrono::seconds(10));
}

std::vector<json> TestHost::questions() const {
    // Must run before the lock is taken: the handlers it waits for need `mu` to record.
    settle();
    std::lock_guard lock(state_->mu);
    return state_->questions;
}

std::vector<json> TestHost::updates() const {
    settle();
    std::lock_guard lock(state_->mu);
    return state_->updates;
}

std::vector<json> TestHost::requests() const {
    settle();
    std::lock_guard lock(state_->mu);
    return state_->requests;
}

std::string TestHost::received_lines() const {
    settle();
    std::lock_guard lock(state_->mu);
    return state_->received;
}

// A failure to run the script comes back as text, so a test that compares the result with "[]"
// fails and shows the reason.
std::string schema_complaints(const std::string& lines) {
    process::Command check{.program = testsupport::node_program(),
                           .args = {(testsupport::peers_dir() / "acp" / "check_lines.mjs").string()},
                           .in = process::Stdio::Pipe};
    process::RunOptions options;
    options.timeout = std::chrono::seconds(60);
    options.input = lines;
    options.out_limit = 1 << 20;
    auto make = [&]() -> asio::awaitable<util::Expected<process::RunResult, std::string>> {
        co_return co_await process::run(check, options);
    };
    // Blocks the calling thread until the script is done, which also keeps the locals captured by
    // reference alive. Call it from the test's thread, not from a coroutine on this context.
    auto out = asio::co_spawn(runtime::io_context(), make(), asio::use_future).get();
    if (!out) return "cannot run the checker: " + out.error();
    return out->out;
}

bool TestHost::wait_for_questions(std::size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(state_->mu);
    return state_->cv.wait_for(lock, timeout, [&] { return state_->questions.size() >= n; });
}

}  // namespace axtest
