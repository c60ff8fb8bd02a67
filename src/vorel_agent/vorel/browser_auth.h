// The Vorel browser sign-in: authorization code with PKCE (S256) against the product
// service, a loopback callback, the code exchange, the e-mail lookup and the stored
// `credentials.toml`, with a result page for the browser tab.
#pragma once

#include <memory>
#include <string>

#include <asio/awaitable.hpp>

#include "util/expected.h"
#include "vorel_agent/common/callback_wait.h"

namespace vorel_agent::vorel {

struct BrowserSignIn {
    std::string sign_in_url;
    std::string redirect_uri;
    std::string verifier;
    std::string state;
    std::shared_ptr<CallbackListener> listener;  // none in the out-of-band form
};

// VOREL_API_URL as given (an empty value stays empty), else the product origin;
// trailing slashes removed.
std::string api_url();
BrowserSignIn begin_browser_sign_in();
BrowserSignIn prepare_sign_in(std::string redirect_uri, std::shared_ptr<CallbackListener> listener);

// Starts the wait for the callback (the deadline counts from here).
std::shared_ptr<PendingCallback> start_wait(const BrowserSignIn& sign_in);
// Takes the wait's outcome, exchanges the code, looks up the e-mail, stores both and
// answers the tab: the e-mail ("(unknown)" without one) or the failure text.
asio::awaitable<util::Expected<std::string, std::string>> complete_sign_in(const BrowserSignIn& sign_in,
                                                                           std::shared_ptr<PendingCallback> wait);
// Both in one.
asio::awaitable<util::Expected<std::string, std::string>> finish_browser_sign_in(BrowserSignIn sign_in);

const char* vorel_icon_base64();

}  // namespace vorel_agent::vorel
