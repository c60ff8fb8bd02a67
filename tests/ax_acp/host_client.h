// A test client that plays the agent host on the in-memory JSON-RPC pair: it
// answers "fs/read_text_file" and "fs/write_text_file" after the host's workspace
// check, declares no terminal (unless a test adds its own handlers), answers
// "session/request_permission" from a script, and records every request and
// "session/update" it receives. The agent's end is either served here as the core's
// ClientConnection (`client()`) or taken by a test that serves its own connection
// (`take_agent_end()`); `connection()` sends requests to the agent.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "ax_acp/agent/connection.h"
#include "jsonrpc/connection.h"

namespace axtest {

// One scripted answer to a permission question.
struct PermissionAnswer {
    enum class Kind { Select, Cancelled, Error, Hold };
    Kind kind = Kind::Select;
    std::string option_id;  // Select
    int code = 0;           // Error
    std::string message;    // Error

    static PermissionAnswer select(std::string option_id) { return {Kind::Select, std::move(option_id), 0, {}}; }
    static PermissionAnswer cancelled() { return {Kind::Cancelled, {}, 0, {}}; }
    static PermissionAnswer error(int code, std::string message) { return {Kind::Error, {}, code, std::move(message)}; }
    // Not answered until `release_held` (or the end of the connection).
    static PermissionAnswer hold() { return {Kind::Hold, {}, 0, {}}; }
};

struct HostOptions {
    bool read_text_file = true;
    bool write_text_file = true;
    bool terminal = false;
    // Further request handlers (terminal methods, say), registered before serving.
    std::map<std::string, jsonrpc::RequestHandler> handlers;
};

class TestHost {
public:
    explicit TestHost(HostOptions options = {});
    ~TestHost();
    TestHost(const TestHost&) = delete;

    // The agent's end served here, as the core's client connection.
    std::shared_ptr<ax_acp::ClientConnection> client();
    // The agent's end for a connection the test builds and serves itself.
    std::unique_ptr<jsonrpc::Duplex> take_agent_end();
    // The host's own connection (requests to the agent).
    jsonrpc::Connection& connection();

    // "initialize" params as the host sends them: protocol 1, the file capabilities
    // of the options, `terminal`, session.configOptions.boolean, clientInfo.
    nlohmann::ordered_json initialize_params() const;

    // The folders of a session for the workspace check of both file handlers.
    void add_session(const std::string& id, const std::filesystem::path& cwd,
                     const std::vector<std::filesystem::path>& roots = {});

    // Answers for the next questions, in order; when they run out, `fallback`.
    void script_permissions(std::vector<PermissionAnswer> answers);
    void set_fallback_permission(PermissionAnswer answer);
    // Answers every question now held, and later ones scripted as hold, with `answer`.
    void release_held(PermissionAnswer answer);

    // Params of each permission question, each "session/update", and every request
    // ({"method", "params"}) in arrival order. When this host serves the agent's end,
    // each read first lets the host take in everything the agent has sent so far.
    std::vector<nlohmann::ordered_json> questions() const;
    std::vector<nlohmann::ordered_json> updates() const;
    std::vector<nlohmann::ordered_json> requests() const;
    // Every request and notification received, as newline-delimited JSON-RPC messages.
    std::string received_lines() const;
    // Waits until at least `n` questions arrived; false after `timeout`.
    bool wait_for_questions(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

    struct State;

private:
    // A round trip from the agent's end: the host reads in order, so everything sent
    // before it has been recorded when it returns.
    void settle() const;

    std::shared_ptr<State> state_;
};

// The ACP SDK schema's complaints about newline-delimited messages one side sent,
// as a JSON array text ("[]" when there are none).
std::string schema_complaints(const std::string& lines);

}  // namespace axtest
