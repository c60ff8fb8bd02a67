/*
 * Carries out the session methods: parameters are decoded, the provider gate is passed where a
 * model is needed, the agent's session functions do the work, and the outcome is sent as the
 * reply. A step that fails sends its error and ends the handler, so a request is not answered
 * twice. Load and resume share their start and their end, and load plays the stored conversation
 * in between. Live sessions sit in a table under live_mu, and load copies what it needs out of it
 * before sending. Available commands are announced after the answer that opens a session.
 */
#include "ax_acp/server/session_handlers.h"

#include <map>

#include "runtime/blocking.h"
#include "ax_acp/agent/config_options.h"
#include "ax_acp/agent/ids.h"
#include "ax_acp/agent/live_sessions.h"
#include "ax_acp/agent/prompt.h"
#include "ax_acp/agent/session_end.h"
#include "ax_acp/agent/session_list.h"
#include "ax_acp/agent/session_mcp.h"
#include "ax_acp/agent/turn.h"
#include "ax_acp/llm/settings.h"
#include "ax_acp/server/agent_server.h"
#include "ax_acp/workspace/paths.h"
#include "util/json_decode.h"

namespace ax_acp {

namespace {

using json = nlohmann::ordered_json;
namespace jdec = util::jdec;

void send_error(jsonrpc::Reply& reply, const RpcError& e) { reply.send(util::unexpected(to_jsonrpc(e))); }

// The request records, read strictly (missing or ill-typed members refuse the request
// with the decoder's text; unknown members are ignored).
struct SessionPaths {
    // Required, and kept as the client sent it; handle_session_new makes it absolute after
    // checking it.
    std::string cwd;
    std::vector<std::string> additional_directories;
    // Starts as an empty array, not as json's default null, so a request without mcpServers still
    // hands on an array.
    json mcp_servers = json::array();
};

// Checks in the order object, presence, type, so the error names the first thing wrong: for "cwd",
// {} is a missing field and {"cwd": 5} an invalid type.
util::Expected<std::string, std::string> read_string(const json& params, const char* name) {
    auto v = jdec::Value(params);
    if (!params.is_object()) return util::unexpected(jdec::invalid_type(v, "struct").message);
    auto it = params.find(name);
    if (it == params.end()) return util::unexpected("missing field `" + std::string(name) + "`");
    if (!it->is_string()) return util::unexpected(jdec::invalid_type(jdec::Value(*it), "a string").message);
    return it->get<std::string>();
}

// A missing or null member gives an empty list. One element of the wrong type refuses the whole
// list: ["/a", 5] is an error, not ["/a"].
util::Expected<std::vector<std::string>, std::string> read_string_list(const json& params, const char* name) {
    std::vector<std::string> out;
    auto it = params.find(name);
    if (it == params.end() || it->is_null()) return out;
    if (!it->is_array()) return util::unexpected(jdec::invalid_type(jdec::Value(*it), "a sequence").message);
    for (const auto& e : *it) {
        if (!e.is_string()) return util::unexpected(jdec::invalid_type(jdec::Value(e), "a string").message);
        out.push_back(e.get<std::string>());
    }
    return out;
}

util::Expected<SessionPaths, std::string> read_paths(const json& params) {
    SessionPaths p;
    // Read first because read_string also proves that params is an object, which the lookups below
    // rely on.
    auto cwd = read_string(params, "cwd");
    if (!cwd) return util::unexpected(cwd.error());
    p.cwd = std::move(*cwd);
    auto dirs = read_string_list(params, "additionalDirectories");
    if (!dirs) return util::unexpected(dirs.error());
    p.additional_directories = std::move(*dirs);
    if (auto m = params.find("mcpServers"); m != params.end()) {
        // Null is refused here, unlike for additionalDirectories: the member may be left out, but
        // if present it must be an array.
        if (!m->is_array()) return util::unexpected(jdec::invalid_type(jdec::Value(*m), "a sequence").message);
        p.mcp_servers = *m;
    }
    return p;
}

// True means the refusal has already been sent, so the caller must return without replying again.
// After false, the value may be read.
bool refuse_params(jsonrpc::Reply& reply, const util::Expected<std::string, std::string>& v) {
    if (v) return false;
    reply.send(util::unexpected(jsonrpc::Error::invalid_params(v.error())));
    return true;
}

// Sends the commands just when the answer went out. A new session's identifier reaches the client
// in that answer, so an earlier update would name a session it does not know. A failure here is
// dropped because the request is already answered.
void announce_commands(const BuiltinAgent& agent, bool answered, ClientConnection& client, const std::string& id) {
    if (answered) (void)send_available_commands(agent, client, id);
}

// Each call makes a fresh messageId, so every replayed text stands as a message of its own.
json text_update(const char* kind, const std::string& text) {
    json content = {{"type", "text"}, {"text", text}};
    return {{"sessionUpdate", kind}, {"content", std::move(content)}, {"messageId", new_uuid_id()}};
}

// Plays a stored conversation back as session/update notifications.
Status replay_history(const BuiltinAgent& agent, ClientConnection& client, const std::string& session_id,
                      const std::vector<json>& messages, const std::filesystem::path& cwd,
                      const std::vector<std::filesystem::path>& roots) {
    // The first pass gathers tool results by call id, since they are stored as separate "tool"
    // messages while the update for a call needs its result at once. If an id occurs twice, the
    // later result wins.
    std::map<std::string, std::pair<std::string, bool>> results;
    for (const auto& m : messages) {
        // The object test must come first, because value() throws on a json that is not an object.
        if (!m.is_object() || m.value("role", json()) != "tool") continue;
        auto id = m.find("tool_call_id");
        if (id == m.end() || !id->is_string()) continue;
        auto content = m.find("content");
        auto failed = m.find("x_failed");
        // Content that is not a string becomes empty text, and x_failed counts just when it is the
        // boolean true. {"role":"tool","tool_call_id":"c1","content":"ok"} is kept as c1 with "ok"
        // and false.
        results[id->get<std::string>()] = {content != m.end() && content->is_string() ? content->get<std::string>() : "",
                                           failed != m.end() && failed->is_boolean() && failed->get<bool>()};
    }
    for (const auto& m : messages) {
        if (!m.is_object()) continue;
        auto role = m.find("role");
        if (role == m.end() || !role->is_string()) continue;
        if (*role == "user") {
            const std::string text = message_text_content(m);
            if (text.empty()) continue;
            if (auto s = send_update(client, session_id, text_update("user_message_chunk", text)); !s) return s;
        } else if (*role == "assistant") {
            // The text is sent ahead of the message's tool calls. Null or empty content, as in a
            // message that holds just calls, sends no text.
            if (auto c = m.find("content"); c != m.end() && c->is_string() && !c->get_ref<const std::string&>().empty()) {
                if (auto s = send_update(client, session_id, text_update("agent_message_chunk", c->get<std::string>())); !s) {
                    return s;
                }
            }
            auto calls = m.find("tool_calls");
            if (calls == m.end() || !calls->is_array()) continue;
            for (const auto& call : *calls) {
                // These fallbacks let a damaged call record still produce an update instead of
                // ending the replay.
                std::string id = "unknown";
                std::string name = "unknown";
                json args = json::object();
                if (call.is_object()) {
                    if (auto i = call.find("id"); i != call.end() && i->is_string()) id = i->get<std::string>();
                    if (auto f = call.find("function"); f != call.end() && f->is_object()) {
                        if (auto n = f->find("name"); n != f->end() && n->is_string()) name = n->get<std::string>();
                        if (auto a = f->find("arguments"); a != f->end() && a->is_string()) {
                            // Arguments are stored as JSON text inside a string. The last argument
                            // turns exceptions off, so broken text comes back as discarded and
                            // args stays {}. Valid text that is no object, such as "5", is kept as
                            // it is.
                            auto parsed = json::parse(a->get<std::string>(), nullptr, false);
                            if (!parsed.is_discarded()) args = std::move(parsed);
                        }
                    }
                }
                const ToolCallDescription d = tool_call_title(agent.tool_sets, cwd, roots, name, args);
                json locations = json::array();
                for (const auto& l : d.locations) locations.push_back(location_json(l));
                json update = {{"sessionUpdate", "tool_call"}, {"toolCallId", id},   {"title", d.title},
                               {"kind", d.kind},               {"locations", locations}, {"rawInput", args}};
                // Each call is sent once, already with its final status. The result "ok" with
                // false gives "completed" and rawOutput {"output":"ok","failed":false}.
                if (auto r = results.find(id); r != results.end()) {
                    update["status"] = r->second.second ? "failed" : "completed";
                    json block = {{"type", "text"}, {"text", r->second.first}};
                    update["content"] = json::array({json{{"type", "content"}, {"content", block}}});
                    update["rawOutput"] = json{{"output", r->second.first}, {"failed", r->second.second}};
                } else {
                    // A call with no stored result has no outcome to show, so it is closed as
                    // failed, without content or rawOutput.
                    update["status"] = "failed";
                }
                if (auto s = send_update(client, session_id, std::move(update)); !s) return s;
            }
        }
    }
    return {};
}

// The common end of load and resume: the notice that a reopened session's history
// is gone, then the options as the answer, then the commands once it is sent.
asio::awaitable<void> answer_opened_session(std::shared_ptr<BuiltinAgent> agent, ClientConnection& client,
                                            const std::string& id, bool history_missing, jsonrpc::Reply reply) {
    // The notice goes out before the answer, and if it cannot be sent the request fails with an
    // internal error.
    if (history_missing) {
        if (auto s = send_history_missing_notice(*agent, client, id); !s) {
            co_return (void)reply.send(util::unexpected(jsonrpc::Error::internal_error(json(s.error().chain_text()))));
        }
    }
    clear_model_cache(*agent);
    // The client and id are references used again after this wait, so the caller must keep them
    // alive; load and resume do so by awaiting this coroutine from the frame that owns them.
    auto options = co_await session_config_options(agent, id);
    if (!options) co_return send_error(reply, options.error());
    const bool sent = reply.send(json{{"configOptions", std::move(*options)}});
    announce_commands(*agent, sent, client, id);
}

struct OpenedSession {
    std::string id;
    // Set from what open_session returns, and decides later whether the notice about lost history
    // is sent.
    bool history_missing = false;
};

// True when the provider gate refused the request (and answered it).
bool refused_by_gate(BuiltinAgent& agent, jsonrpc::Reply& reply) {
    if (reload_provider_if_changed(agent)) return false;
    send_error(reply, not_signed_in_error(*agent.profile, agent.auth.get()));
    return true;
}

// The common start of load and resume: the request read (a request that does not
// decode is refused as invalid whether or not anyone is signed in), the provider gate
// (before the identifier or the paths are judged), and the session made live. A step
// that fails answers the request, and nothing is given back.
asio::awaitable<std::optional<OpenedSession>> take_up_session(std::shared_ptr<BuiltinAgent> agent, const json& params,
                                                              jsonrpc::Reply& reply) {
    auto id = read_string(params, "sessionId");
    if (refuse_params(reply, id)) co_return std::nullopt;
    auto paths = read_paths(params);
    if (!paths) {
        reply.send(util::unexpected(jsonrpc::Error::invalid_params(paths.error())));
        co_return std::nullopt;
    }
    if (refused_by_gate(*agent, reply)) co_return std::nullopt;
    // The paths are handed on as the client sent them; this function does not check or absolutize
    // them.
    auto opened = co_await open_session(agent, *id, paths->cwd, paths->additional_directories, paths->mcp_servers);
    if (!opened) {
        send_error(reply, opened.error());
        co_return std::nullopt;
    }
    co_return OpenedSession{std::move(*id), *opened};
}

}  // namespace

// Decoding, gate and path check come before anything is created, so a request refused by them
// leaves no session behind.
asio::awaitable<void> handle_session_new(std::shared_ptr<BuiltinAgent> agent, json params,
                                         std::shared_ptr<ClientConnection> client, jsonrpc::Reply reply) {
    auto paths = read_paths(params);
    if (!paths) co_return (void)reply.send(util::unexpected(jsonrpc::Error::invalid_params(paths.error())));
    if (refused_by_gate(*agent, reply)) co_return;
    if (auto ok = validate_session_paths(paths->cwd, paths->additional_directories); !ok) {
        co_return send_error(reply, ok.error());
    }
    const std::filesystem::path cwd = absolutize_path(paths->cwd);
    std::vector<std::filesystem::path> roots;
    for (const auto& d : paths->additional_directories) roots.push_back(absolutize_path(d));
    const std::string id = new_uuid_id();
    // Read once and used for both the session and its options, so the two agree even if the
    // current model changes during the waits between.
    const std::string model = current_model_id(*agent);
    auto mcp = co_await connect_session_mcp(agent, paths->mcp_servers);
    // The session enters the live table before it is persisted, because persist_session is given
    // just its id.
    insert_live_session(*agent, id, new_session(cwd, roots, model, agent->default_auto_approve, std::move(mcp)));
    co_await persist_session(agent, id);
    clear_model_cache(*agent);
    json options = co_await build_config_options(agent, model, agent->default_auto_approve);
    const bool sent = reply.send(json{{"sessionId", id}, {"configOptions", std::move(options)}});
    announce_commands(*agent, sent, *client, id);
}

// Has no provider gate, so sessions can be listed while signed out. Params that are no object are
// treated as a request without cwd or cursor.
asio::awaitable<void> handle_session_list(std::shared_ptr<BuiltinAgent> agent, json params, jsonrpc::Reply reply) {
    ListSessionsRequest request;
    if (params.is_object()) {
        for (const char* name : {"cwd", "cursor"}) {
            auto it = params.find(name);
            // A null member counts as absent; another type that is not a string refuses the
            // request.
            if (it == params.end() || it->is_null()) continue;
            if (!it->is_string()) {
                co_return (void)reply.send(util::unexpected(
                    jsonrpc::Error::invalid_params(jdec::invalid_type(jdec::Value(*it), "a string").message)));
            }
            (std::string(name) == "cwd" ? request.cwd : request.cursor) = it->get<std::string>();
        }
    }
    // It reads every session file, so it runs on the pool for blocking work.
    auto work = [agent, request] { return list_sessions_request(*agent, request); };
    // The work holds its own copies of the agent pointer and the request, so the worker does not
    // reach into this coroutine's frame.
    auto listed = co_await runtime::blocking(std::move(work));
    if (!listed) co_return send_error(reply, listed.error());
    reply.send(std::move(*listed));
}

asio::awaitable<void> handle_session_load(std::shared_ptr<BuiltinAgent> agent, json params,
                                          std::shared_ptr<ClientConnection> client, jsonrpc::Reply reply) {
    auto opened = co_await take_up_session(agent, params, reply);
    if (!opened) co_return;
    const std::string& id = opened->id;
    bool live = false;
    std::vector<json> messages;
    std::filesystem::path cwd;
    std::vector<std::filesystem::path> roots;
    {
        // The conversation and paths are copied under the lock and replayed after it is released,
        // so sending to the client does not hold up other sessions.
        std::lock_guard lock(agent->live_mu);
        if (auto it = agent->live_sessions.find(id); it != agent->live_sessions.end()) {
            live = true;
            messages = it->second.messages;
            cwd = it->second.cwd;
            roots = it->second.roots;
        }
    }
    // Load runs as a task, so a session/close may be read and remove the session after it was
    // taken up; that is answered as an unknown session.
    if (!live) co_return send_error(reply, unknown_session_error(id));
    // The replay comes before the answer, so the client has the whole history when the load is
    // reported done.
    if (auto played = replay_history(*agent, *client, id, messages, cwd, roots); !played) {
        co_return (void)reply.send(util::unexpected(jsonrpc::Error::internal_error(json(played.error().chain_text()))));
    }
    co_await answer_opened_session(agent, *client, id, opened->history_missing, std::move(reply));
}

// Differs from load in skipping the replay: the client gets the options and commands but not the
// old messages.
asio::awaitable<void> handle_session_resume(std::shared_ptr<BuiltinAgent> agent, json params,
                                            std::shared_ptr<ClientConnection> client, jsonrpc::Reply reply) {
    auto opened = co_await take_up_session(agent, params, reply);
    if (!opened) co_return;
    co_await answer_opened_session(agent, *client, opened->id, opened->history_missing, std::move(reply));
}

// Needs no provider, so a session can be closed while signed out. As a plain function it cannot
// suspend, and it is finished before the next message is read.
void handle_session_close(BuiltinAgent& agent, const json& params, jsonrpc::Reply reply) {
    auto id = read_string(params, "sessionId");
    if (refuse_params(reply, id)) return;
    auto r = close_session(agent, *id);
    if (!r) return send_error(reply, r.error());
    reply.send(json::object());
}

void handle_session_delete(BuiltinAgent& agent, const json& params, jsonrpc::Reply reply) {
    auto id = read_string(params, "sessionId");
    if (refuse_params(reply, id)) return;
    auto r = delete_session_request(agent, *id);
    if (!r) return send_error(reply, r.error());
    reply.send(json::object());
}

asio::awaitable<void> handle_set_config_option(std::shared_ptr<BuiltinAgent> agent, json params,
                                               std::shared_ptr<ClientConnection> client, jsonrpc::Reply reply) {
    auto id = read_string(params, "sessionId");
    if (refuse_params(reply, id)) co_return;
    auto config = read_string(params, "configId");
    if (refuse_params(reply, config)) co_return;
    // contains is enough here because read_string has proved params an object. The value may be of
    // any JSON type, null included; set_config_option judges it.
    if (!params.contains("value")) {
        co_return (void)reply.send(util::unexpected(jsonrpc::Error::invalid_params("missing field `value`")));
    }
    auto options = co_await set_config_option(agent, *id, *config, params["value"]);
    if (!options) co_return send_error(reply, options.error());
    // The options are copied here, because the reply below sends the same list and moves it out.
    json update = {{"sessionUpdate", "config_option_update"}, {"configOptions", *options}};
    if (auto s = send_update(*client, *id, std::move(update)); !s) {
        co_return (void)reply.send(util::unexpected(jsonrpc::Error::internal_error(json(s.error().chain_text()))));
    }
    reply.send(json{{"configOptions", std::move(*options)}});
}

asio::awaitable<void> handle_session_prompt(std::shared_ptr<BuiltinAgent> agent, json params,
                                            std::shared_ptr<ClientConnection> client, jsonrpc::Reply reply) {
    auto id = read_string(params, "sessionId");
    if (refuse_params(reply, id)) co_return;
    auto prompt = params.find("prompt");
    if (prompt == params.end() || !prompt->is_array()) {
        co_return (void)reply.send(util::unexpected(jsonrpc::Error::invalid_params(
            prompt == params.end() ? std::string("missing field `prompt`")
                                   : jdec::invalid_type(jdec::Value(*prompt), "a sequence").message)));
    }
    // The cheap readiness check first; the configuration is reread only when it fails.
    if (!provider_ready(*agent) && refused_by_gate(*agent, reply)) co_return;
    PromptRequest request{*id, std::vector<json>(prompt->begin(), prompt->end())};
    // The result has two layers. An outer failure means the prompt could not be carried through
    // and becomes an internal error with its chain of causes. Inside, a value is the answer, and
    // an RpcError is sent with its own code.
    auto answered = co_await handle_prompt(agent, std::move(request), client);
    if (!answered) {
        co_return (void)reply.send(util::unexpected(jsonrpc::Error::internal_error(json(answered.error().chain_text()))));
    }
    if (*answered) {
        reply.send(std::move(**answered));
    } else {
        send_error(reply, answered->error());
    }
}

// A notification has no reply, so params without a usable sessionId are dropped silently.
void handle_session_cancel(BuiltinAgent& agent, const json& params) {
    if (!params.is_object()) return;
    auto id = params.find("sessionId");
    if (id != params.end() && id->is_string()) cancel_session(agent, id->get<std::string>());
}

}  // namespace ax_acp
