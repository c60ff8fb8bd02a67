/*
 * Signs a user in through the browser and hands the resulting token to the token store. The
 * coroutine starts a loopback listener, puts a sender in the shared slot, opens the service's page
 * and then suspends on a gate. The listener's callback matches the redirect against the slot and
 * sends the outcome, which wakes the coroutine. The slot has to be filled before the browser
 * opens, or the redirect would find no pending sign-in. Replacing or cancelling the slot's entry
 * destroys its sender, and that ends the older wait as cancelled.
 */
#include "account/oauth_sign_in.h"

#include "account/account_store.h"
#include "http/loopback_listener.h"
#include "http/url.h"
#include "log/log.h"
#include "service/account_records.h"
#include "service/api_client.h"
#include "service/cloud.h"
#include "util/env_setting.h"
#include "util/json_encode.h"
#include "util/utf8.h"
#include "util/uuid.h"

namespace account {

namespace {

constexpr const char* kTarget = "vorel_lib::account::command_oauth_sign_in";

service::ErrorResponse network(const char* message) { return {service::ErrorCode::NetworkError, message}; }

// The wait's bound, a setting so tests can shorten it.
std::chrono::milliseconds deadline() {
    return util::env::milliseconds("VOREL_OAUTH_SIGN_IN_DEADLINE_MS", std::chrono::seconds(300));
}

// What ends the wait.
struct WaitEnd {
    // `outcome` is set only together with Kind::Outcome; the switch in oauth_sign_in dereferences
    // it on that ground.
    enum class Kind { Outcome, Closed, Deadline } kind = Kind::Closed;
    std::optional<SignInOutcome> outcome;
};

}  // namespace

const char* sign_in_reply_page() {
    return R"(<!doctype html><html lang="en"><head><meta charset="utf-8"><meta name="viewport" content="width=device-width, initial-scale=1"><title>Signed in to Vorel</title><style>body{margin:0;min-height:100vh;display:flex;align-items:center;justify-content:center;background:#0b0d10;color:#e5e7eb;font:16px/1.5 system-ui,sans-serif;text-align:center}h1{font-size:1.25rem;margin:0 0 .5rem}p{color:#9ca3af;margin:0}</style></head><body><main><h1>Signed in to Vorel</h1><p>You can close this tab.</p></main></body></html>)";
}

bool handle_oauth_callback(OauthPending& slot, const std::string& url) {
    auto parts = http::parse_url(url);
    if (!parts) {
        vlog::error(kTarget, "OAuth callback could not be parsed.");
        return false;
    }
    std::unique_lock lock(slot.mu);
    if (!slot.pending) {
        vlog::debug(kTarget, "OAuth callback ignored: no sign-in pending.");
        return false;
    }
    // A mismatch leaves the slot untouched, so a stray request or a redirect from a replaced
    // attempt can't end the current wait.
    if (parts->scheme != "http" || parts->host != slot.pending->host || parts->path != slot.pending->callback_path) {
        vlog::debug(kTarget, "OAuth callback ignored: it doesn't match the pending sign-in.");
        return false;
    }
    // Taking the entry out under the lock makes the callback one-shot: a second identical redirect
    // finds the slot empty and gets false. The lock is released before sending, because the send
    // can resume the waiting sign-in.
    PendingSignIn taken = std::move(*slot.pending);
    slot.pending.reset();
    lock.unlock();

    std::optional<std::string> error, token;
    if (parts->query)
        for (auto& [k, v] : http::parse_form_query(*parts->query)) {
            // An error wins over a token wherever it stands: `access_token=abc&error=denied` is a
            // refusal with the text "denied". An empty `access_token` counts as missing, and of
            // repeated keys the last one is kept.
            if (k == "error") error = v;
            else if (k == "access_token" && !v.empty()) token = v;
        }
    if (error) {
        vlog::error(kTarget, "OAuth sign-in was refused by the provider.");
        // The text comes from the URL, so invalid UTF-8 is replaced first and the result is cut to
        // 200 characters.
        taken.sender->send(service::ErrorResponse{service::ErrorCode::Unauthorized,
                                                  std::string(util::utf8_first_chars(util::utf8_lossy(*error), 200))});
    } else if (token) {
        taken.sender->send(*token);
    } else {
        taken.sender->send(service::ErrorResponse{service::ErrorCode::Unauthorized,
                                                  service::fmt_error_code(service::ErrorCode::Unauthorized)});
    }
    // True also for a refusal: the pending sign-in has been used up either way.
    return true;
}

void cancel_oauth_sign_in(OauthPending& slot) {
    std::optional<PendingSignIn> taken;
    {
        std::lock_guard lock(slot.mu);
        taken = std::move(slot.pending);
        // Moving from an optional leaves it engaged with a moved-from value, so the reset is what
        // really empties the slot.
        slot.pending.reset();
    }
    // Dropped outside the lock: closing the channel ends the waiting call.
}

command::Task<util::Expected<command::JsonText, service::ErrorResponse>> oauth_sign_in(command::Services& s,
                                                                                     command::Environment env,
                                                                                     command::OauthProvider provider) {
    auto& slot = s.state<OauthPending>();
    std::string provider_text(command::wire_name(provider));
    std::string nonce = util::Uuid::new_v4().to_string();
    // Without its four dashes the UUID is 32 hex digits. They make the callback path unique to
    // this attempt, which is how the callback and the deadline branch tell it from a later one.
    std::erase(nonce, '-');
    std::string callback_path = "/" + nonce + "/auth/" + provider_text + "/callback";

    OauthPending* slot_ptr = &slot;
    http::ListenerOptions options;
    options.reply_page = sign_in_reply_page();
    options.path = callback_path;
    // The handler answers true once it has taken the sign-in, while the listener expects true to
    // go on listening, hence the negation.
    auto started = http::LoopbackListener::start(std::move(options), [slot_ptr](const std::string& url) {
        return !handle_oauth_callback(*slot_ptr, url);
    });
    if (!started) {
        vlog::error(kTarget, "Could not start the OAuth listener: {}", started.error());
        co_return util::unexpected(network("Couldn't start the local sign-in listener."));
    }
    auto listener = *started;
    // The port is known only after the listener has started. The host must equal the one stored in
    // the slot below, since the callback compares them.
    std::string redirect = "http://127.0.0.1:" + std::to_string(listener->port()) + callback_path;

    // The one-shot channel: the first of the outcome, the channel closing and the
    // deadline ends the wait.
    struct Gate {
        std::mutex mu;
        bool done = false;
        std::optional<WaitEnd> early;
        std::function<void(WaitEnd)> resume;
        void finish(WaitEnd end) {
            std::function<void(WaitEnd)> r;
            {
                std::lock_guard l(mu);
                // Later ends are ignored, such as the timer firing after the token has arrived.
                if (done) return;
                done = true;
                // The redirect can come before the coroutine waits, so the end is kept in `early`
                // for the wait to pick up.
                if (!resume) {
                    early = std::move(end);
                    return;
                }
                r = resume;
            }
            r(std::move(end));
        }
    };
    auto gate = std::make_shared<Gate>();
    {
        auto sender = std::make_unique<SignInSender>([gate](std::optional<SignInOutcome> o) {
            if (o) gate->finish({WaitEnd::Kind::Outcome, std::move(o)});
            else gate->finish({WaitEnd::Kind::Closed, std::nullopt});
        });
        std::optional<PendingSignIn> replaced;
        {
            std::lock_guard lock(slot.mu);
            // An older sign-in is moved out here and destroyed after the lock is released; its
            // sender then reports Closed to its own gate.
            replaced = std::move(slot.pending);
            slot.pending = PendingSignIn{"127.0.0.1", callback_path, std::move(sender)};
        }
    }

    // Parsed only to check the address; the URL that is opened is built as text below.
    auto address = http::parse_url(service::service_origin_for(env) + "/api/v1/auth/" + provider_text);
    if (!address) {
        cancel_oauth_sign_in(slot);
        listener->stop();
        co_return util::unexpected(network("Invalid sign-in URL."));
    }
    // The redirect is encoded because its own colons and slashes sit inside a query value.
    std::string url = service::service_origin_for(env) + "/api/v1/auth/" + provider_text +
                      "?redirect_uri=" + service::form_encode(redirect);
    vlog::debug(kTarget, "Opening the browser for {} sign-in.", provider_text);
    auto failed = co_await command::open_url(s, url);
    if (failed) {
        vlog::error(kTarget, "Could not open the browser: {}", *failed);
        cancel_oauth_sign_in(slot);
        listener->stop();
        co_return util::unexpected(network("Couldn't open the browser."));
    }
    auto bound = deadline();
    // Counting starts once the browser has opened; the default of 300 seconds is passed as 300000.
    // The timer shares ownership of the gate, so it may fire after this coroutine has finished.
    runtime::Runtime::instance().after(static_cast<unsigned>(bound.count()),
                                       [gate] { gate->finish({WaitEnd::Kind::Deadline, std::nullopt}); });

    // Checking `early` and installing `resume` happen under the mutex that finish takes, so an end
    // can't slip between the two. `done` is called outside it.
    auto wait = [gate](std::function<void(WaitEnd)> done) {
        std::optional<WaitEnd> early;
        {
            std::lock_guard l(gate->mu);
            if (gate->early) early = std::move(gate->early);
            else gate->resume = done;
        }
        if (early) done(std::move(*early));
    };
    WaitEnd end = co_await command::completion<WaitEnd>(std::move(wait));
    listener->stop();

    switch (end.kind) {
        case WaitEnd::Kind::Outcome:
            if (auto* token = std::get_if<std::string>(&*end.outcome)) {
                store_token(s, *token);
                vlog::debug(kTarget, "Signed in via {}.", provider_text);
                service::AccountStatus ready;
                ready.kind = service::AccountStatus::Kind::Ready;
                ready.access_token = *token;
                co_return command::JsonText{util::jenc::to_text(ready)};
            }
            co_return util::unexpected(std::get<service::ErrorResponse>(*end.outcome));
        case WaitEnd::Kind::Closed:
            co_return util::unexpected(
                service::ErrorResponse{service::ErrorCode::Cancel, service::fmt_error_code(service::ErrorCode::Cancel)});
        case WaitEnd::Kind::Deadline: {
            std::optional<PendingSignIn> stale;
            {
                std::lock_guard lock(slot.mu);
                // A newer sign-in may have taken the slot meanwhile, so only an entry with this
                // attempt's path is removed. Destroying it calls finish again, which does nothing
                // since the gate is done.
                if (slot.pending && slot.pending->callback_path == callback_path) {
                    stale = std::move(slot.pending);
                    slot.pending.reset();
                }
            }
            co_return util::unexpected(network("Sign-in timed out. Please try again."));
        }
    }
    co_return util::unexpected(network("Sign-in timed out. Please try again."));
}

}  // namespace account
