// How a browser sign-in's page reaches the user: through the client's URL-mode
// elicitation when it announced one (raced against the callback; a failed request
// falls back to the system browser), else the system browser.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <asio/awaitable.hpp>

#include "ax_acp/agent/profile.h"
#include "util/expected.h"
#include "vorel_agent/common/callback_wait.h"

namespace vorel_agent {

struct SignInRoute {
    std::string log_target;
    std::string page_url;
    std::string elicitation_message;
};

// True when the capabilities hold `elicitation` with `url`, each an object.
bool client_offers_url_elicitation(const std::optional<nlohmann::ordered_json>& capabilities);

using CompleteSignIn = std::function<asio::awaitable<util::Expected<std::string, std::string>>()>;

// Shows the page, then runs `complete` (which awaits `wait` and exchanges its code);
// the completion's text, or the failure text ("the sign-in page was not opened"
// when the client declined).
asio::awaitable<util::Expected<std::string, std::string>> show_page_and_complete(const ax_acp::SignInContext& ctx,
                                                                                 const SignInRoute& route,
                                                                                 std::shared_ptr<PendingCallback> wait,
                                                                                 CompleteSignIn complete);

}  // namespace vorel_agent
