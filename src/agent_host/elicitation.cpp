/*
 * Registers one handler that answers sign-in requests and one that logs their completion. The
 * request handler runs as its own task because it suspends until the window reports whether the
 * page opened; the other never waits and runs inline. A request that fails a check, or whose page
 * does not open, is answered with the action "decline" rather than an error.
 */
#include "agent_host/elicitation.h"

#include "agent_host/session_files.h"
#include "ax_acp/protocol.h"
#include "command/task.h"
#include "log/log.h"

namespace agent_host {

using jsonrpc::Connection;
using jsonrpc::Result;
using jsonrpc::Run;

void register_elicitation(Connection& conn, HostWindow window) {
    conn.on_request(
        acp::client_method::elicitation_create, Run::Task, [window](Json params, Connection) -> asio::awaitable<Result> {
            Json decline{{"action", "decline"}};
            const std::string* mode = text_param(params, "mode");
            if (!mode || *mode != "url") co_return decline;
            const std::string* url = text_param(params, "url");
            if (!url || !(url->rfind("http://", 0) == 0 || url->rfind("https://", 0) == 0)) {
                vlog::warn(kClientLogTarget, "Refusing to open a non-web sign-in URL");
                co_return decline;
            }
            auto opener = window;
            std::string address = *url;
            auto start = [opener, address](std::function<void(std::optional<std::string>)> done) {
                opener.open_url(address, std::move(done));
            };
            // Nothing in the result means the page opened; a text is the reason it did not.
            auto failed = co_await command::completion<std::optional<std::string>>(std::move(start));
            if (failed) {
                vlog::warn(kClientLogTarget, "Could not open the sign-in page: {}", *failed);
                co_return decline;
            }
            co_return Json{{"action", "accept"}};
        });
    conn.on_notification(acp::client_method::elicitation_complete, Run::Inline,
                         [](Json params, Connection) -> asio::awaitable<void> {
                             const std::string* id = text_param(params, "elicitationId");
                             vlog::info(kClientLogTarget, "Sign-in page completed ({})", id ? *id : std::string());
                             co_return;
                         });
}

}  // namespace agent_host
