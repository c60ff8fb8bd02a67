/*
 * Puts a sign-in page in front of the user, then runs the caller's completion step, whose result
 * becomes the result of the flow. A client that announced URL elicitation is asked to show the
 * page while the callback wait runs beside the request, and whichever ends first lets the flow go
 * on. Other clients get the system browser, as does a client whose request failed. Only an answer
 * other than "accept" ends the flow before the completion runs.
 */
#include "vorel_agent/common/sign_in_flow.h"

#include <asio/experimental/awaitable_operators.hpp>

#include "ax_acp/agent/connection.h"
#include "ax_acp/agent/ids.h"
#include "log/log.h"
#include "vorel_agent/common/browser.h"

namespace vorel_agent {

bool client_offers_url_elicitation(const std::optional<nlohmann::ordered_json>& caps) {
    if (!caps || !caps->is_object()) return false;
    auto e = caps->find("elicitation");
    if (e == caps->end() || !e->is_object()) return false;
    auto u = e->find("url");
    return u != e->end() && u->is_object();
}

asio::awaitable<util::Expected<std::string, std::string>> show_page_and_complete(const ax_acp::SignInContext& ctx,
                                                                                 const SignInRoute& route,
                                                                                 std::shared_ptr<PendingCallback> wait,
                                                                                 CompleteSignIn complete) {
    using namespace asio::experimental::awaitable_operators;
    // The page's query carries the sign-in's state and code challenge, so the log lines use this
    // shorter form.
    const std::string logged = without_query(route.page_url);
    if (!ctx.client || !client_offers_url_elicitation(ctx.client_info)) {
        vlog::info(route.log_target, "authenticate: opening the browser at {}", logged);
        // A failed launch is only logged; the completion still runs, and its outcome is what the
        // caller gets.
        if (!co_await open_browser(route.page_url)) vlog::warn(route.log_target, "authenticate: no browser could be launched");
        co_return co_await complete();
    }
    const std::string id = ax_acp::new_uuid_id();
    vlog::info(route.log_target, "authenticate: asking the client to open {}", logged);
    nlohmann::ordered_json params = {{"mode", "url"},
                                     {"elicitationId", id},
                                     {"url", route.page_url},
                                     {"requestId", ctx.request_id},
                                     {"message", route.elicitation_message}};
    auto asking = ctx.client->request("elicitation/create", params);
    auto ending = wait->ended();
    // The operator cancels the side that loses. Index 0 means the client answered first; index 1
    // means the callback wait ended first, so there is no answer left to check.
    auto first = co_await (std::move(asking) || std::move(ending));
    if (first.index() == 0) {
        auto& answer = std::get<0>(first);
        if (!answer) {
            vlog::warn(route.log_target, "authenticate: the client could not show the sign-in page ({})",
                       answer.error().chain_text());
            if (!co_await open_browser(route.page_url)) {
                vlog::warn(route.log_target, "authenticate: no browser could be launched");
            }
        } else {
            // An answer that is not an object, or has no "action", reads as empty text and so
            // counts as a refusal.
            const auto action = answer->is_object() ? answer->value("action", std::string()) : std::string();
            if (action != "accept") {
                // The completion will not run on this path, so nothing else would end the wait.
                wait->abandon();
                co_return util::unexpected(std::string("the sign-in page was not opened"));
            }
        }
    }
    auto outcome = co_await complete();
    // The client is told only after a success, under the id of the request it was sent. The
    // notification's own result is dropped, so it cannot change the outcome.
    if (outcome) {
        nlohmann::ordered_json done = {{"elicitationId", id}};
        (void)ctx.client->notify("elicitation/complete", done);
    }
    co_return outcome;
}

}  // namespace vorel_agent
