// GitHub and GitLab sign-in through the product service: a loopback listener waits
// for the service's redirect with the token, the browser opens the service's page,
// and the one pending sign-in lives in the managed slot `OauthPending`.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "command/arg_types.h"
#include "command/encode.h"
#include "command/services.h"
#include "command/task.h"
#include "service/error_code.h"
#include "util/expected.h"

namespace account {

// What the redirect brought: the token or a refusal.
using SignInOutcome = std::variant<std::string, service::ErrorResponse>;

// The sending end of the one-shot channel a waiting sign-in listens on. Dropping
// it without sending closes the channel.
class SignInSender {
public:
    explicit SignInSender(std::function<void(std::optional<SignInOutcome>)> deliver) : deliver_(std::move(deliver)) {}
    SignInSender(const SignInSender&) = delete;
    ~SignInSender() {
        if (deliver_) deliver_(std::nullopt);
    }
    void send(SignInOutcome outcome) {
        auto d = std::move(deliver_);
        deliver_ = nullptr;
        if (d) d(std::move(outcome));
    }

private:
    std::function<void(std::optional<SignInOutcome>)> deliver_;
};

struct PendingSignIn {
    std::string host;
    std::string callback_path;
    std::unique_ptr<SignInSender> sender;
};

// The slot of the one pending GitHub or GitLab sign-in (empty: none pending).
struct OauthPending {
    std::mutex mu;
    std::optional<PendingSignIn> pending;
};

// The reply page the listener shows after the redirect.
const char* sign_in_reply_page();

// Hands a redirect the listener received to the pending sign-in; answers whether it
// was the pending sign-in's callback (the listener then stops).
bool handle_oauth_callback(OauthPending& slot, const std::string& url);

command::Task<util::Expected<command::JsonText, service::ErrorResponse>> oauth_sign_in(command::Services& s,
                                                                                     command::Environment env,
                                                                                     command::OauthProvider provider);
void cancel_oauth_sign_in(OauthPending& slot);

}  // namespace account
