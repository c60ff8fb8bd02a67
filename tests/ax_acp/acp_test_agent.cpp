// A small agent built on the project's JSON-RPC engine, serving the agent side of
// the protocol over its own standard input and output. The protocol SDK's client
// drives it in the tests.
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include "ax_acp/protocol.h"
#include "jsonrpc/connection.h"

using jsonrpc::Connection;
using jsonrpc::Error;
using jsonrpc::Json;
using jsonrpc::Result;
using jsonrpc::Run;

namespace {

// Wraps one piece of text in the three levels a session update needs: the content block, the
// update that names its kind, and the params that name the session. Both chunks and the closing
// "chose" message of a prompt are built here.
Json update(const std::string& session, const std::string& text) {
    Json content = Json::object();
    content["type"] = "text";
    content["text"] = text;
    Json u = Json::object();
    u["sessionUpdate"] = "agent_message_chunk";
    u["content"] = content;
    Json p = Json::object();
    p["sessionId"] = session;
    p["update"] = u;
    return p;
}

// Answers a prompt by sending two chunks, then asks the client for permission and reports its
// choice in a third. The prompt request stays open while it waits for the answer to its own
// request.
asio::awaitable<Result> prompt(Json params, Connection c) {
    // The order of the tests matters: a key is only indexed after `contains` has found it, and
    // `contains` is only asked once params is known to be an object.
    if (!params.is_object() || !params.contains("sessionId") || !params["sessionId"].is_string() ||
        !params.contains("prompt") || !params["prompt"].is_array())
        co_return util::unexpected(Error::invalid_params("missing field `sessionId`"));
    std::string session = params["sessionId"];
    c.notify(acp::client_method::session_update, update(session, "one"));
    c.notify(acp::client_method::session_update, update(session, "two"));
    Json question = Json::parse(R"({"toolCall":{"toolCallId":"t1","title":"`ls` in /tmp"},
        "options":[{"optionId":"allow","name":"Allow","kind":"allow_once"},
                   {"optionId":"reject","name":"Reject","kind":"reject_once"}]})");
    question["sessionId"] = session;
    auto answer = co_await c.request(acp::client_method::session_request_permission, question);
    // A refused or failed permission request becomes the error answer to the prompt itself, so no
    // third chunk and no stop reason follow.
    if (!answer) co_return util::unexpected(answer.error());
    // An outcome without an `optionId` gives the text "chose " with nothing after it; picking the
    // first option gives "chose allow".
    c.notify(acp::client_method::session_update, update(session, "chose " + (*answer)["outcome"].value("optionId", "")));
    Json result = Json::object();
    result["stopReason"] = "end_turn";
    co_return result;
}

}  // namespace

int main() {
    asio::io_context io;
    // The streams get duplicates of descriptors 0 and 1, so closing them leaves the process's own
    // standard input and output open.
    auto transport = std::make_unique<jsonrpc::StreamDuplex>(jsonrpc::StreamDuplex::Stream(io, ::dup(0)),
                                                             jsonrpc::StreamDuplex::Stream(io, ::dup(1)));
    Connection conn(io.get_executor(), std::move(transport));
    conn.on_request(acp::agent_method::initialize, Run::Inline, [](Json, Connection) -> asio::awaitable<Result> {
        co_return Json::parse(R"({"protocolVersion":1,
            "agentCapabilities":{"loadSession":false,"promptCapabilities":{"image":true,"audio":false,"embeddedContext":true}},
            "authMethods":[],"agentInfo":{"name":"vorel-test-agent","version":"1.0.0"}})");
    });
    conn.on_request(acp::agent_method::session_new, Run::Task, [](Json, Connection) -> asio::awaitable<Result> {
        co_return Json::parse(R"({"sessionId":"s-1"})");
    });
    conn.on_request(acp::agent_method::session_prompt, Run::Task, prompt);
    conn.on_notification(acp::agent_method::session_cancel, Run::Inline,
                         [](Json, Connection) -> asio::awaitable<void> { co_return; });
    int rc = 0;
    // The coroutine refers to `conn` and `rc` on this stack frame, which is sound because
    // `io.run()` below keeps main here until the work is done. An error from `serve` turns into
    // exit code 1.
    asio::co_spawn(io, [&]() -> asio::awaitable<void> {
        auto r = co_await conn.serve();
        rc = r ? 0 : 1;
    }, asio::detached);
    io.run();
    return rc;
}
