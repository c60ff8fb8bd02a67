// The Velt browser sign-in: the Velt connect page with a PKCE challenge and a loopback
// redirect to "/callback", the code exchanged at the inference service for a Grant,
// which is stored before the tab gets its page.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "util/expected.h"
#include "vorel_agent/common/callback_wait.h"
#include "vorel_agent/velt/grant.h"

namespace vorel_agent::velt {

struct BrowserSignIn {
    std::string sign_in_url;
    std::string redirect_uri;
    std::string token_url;
    std::string verifier;
    std::string state;
    std::shared_ptr<CallbackListener> listener;
};

// The variable trimmed, trailing slashes removed; none when unset, not text or empty.
std::optional<std::string> env_url(const char* name);
// VELT_CODE_BASE_URL, else VELT_BASE_URL, else the Velt inference endpoint.
std::string inference_base_url();
util::Expected<BrowserSignIn, std::string> begin_browser_sign_in();

std::shared_ptr<PendingCallback> start_wait(const BrowserSignIn& sign_in);
asio::awaitable<util::Expected<Grant, std::string>> complete_sign_in(const BrowserSignIn& sign_in,
                                                                     std::shared_ptr<PendingCallback> wait);
asio::awaitable<util::Expected<Grant, std::string>> finish_browser_sign_in(BrowserSignIn sign_in);

const char* velt_icon_base64();

}  // namespace vorel_agent::velt
