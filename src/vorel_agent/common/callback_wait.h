// The loopback half of a browser sign-in: a listener on 127.0.0.1 bound when the
// sign-in begins, and a wait that serves one connection at a time until a GET of
// "/callback" carries the answer (a code, or an error with the right state), the
// deadline passes or the listener fails. Any other request gets a plain 404. The wait runs on its own once started: dropping the caller
// does not stop it, and a code nobody takes any more gets the failure page. Replies
// still finishing count among at most a few dozen held connections (the oldest goes),
// and running out of descriptors pauses accepting instead of ending the wait.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "util/expected.h"

namespace vorel_agent {

// Random texts and PKCE: 32 random bytes as unpadded base64url (43 characters), and
// the S256 challenge of a verifier.
std::string random_token();
std::string pkce_challenge(std::string_view verifier);
// Unreserved characters kept, every other byte "%XX" (upper case).
std::string percent_encode(std::string_view text);
// "+" is a space, "%XX" a byte, any other "%" kept; invalid UTF-8 replaced.
std::string form_decode(std::string_view text);

struct CallbackQuery {
    std::optional<std::string> code;
    std::optional<std::string> state;
    std::optional<std::string> error;
};
// The last value of each of the three keys; other keys ignored.
CallbackQuery parse_query(std::string_view query);

// The whole HTTP reply of a result page (status 200, one HTML document).
std::string result_reply(std::string_view title, std::string_view line, std::string_view icon_base64);

// The pieces of a request line between runs of white space (every Unicode white-space
// character separates, not only the blank and the tab).
std::vector<std::string_view> split_white_space(std::string_view text);

// The address without its query and fragment, for log records.
std::string without_query(std::string_view url);

// How a provider's wait differs.
struct CallbackRules {
    std::string product;      // "Vorel Code" or "Velt Code", in the refusal page
    std::string log_target;   // of the read-error debug record
    std::string icon_base64;  // of the result pages
    bool state_first = false;  // the state is checked first: a bare "/callback" ends the wait
    bool serve_after_deadline = false;   // a connection accepted late is still read
};

class CallbackListener;
class PendingCallback;

// A bound listener; the error is the system's text.
util::Expected<std::shared_ptr<CallbackListener>, std::string> bind_callback_listener();
std::uint16_t listener_port(const CallbackListener& listener);

// Starts the wait (the deadline counts from now).
std::shared_ptr<PendingCallback> start_callback_wait(std::shared_ptr<CallbackListener> listener,
                                                     std::string expected_state, std::chrono::milliseconds limit,
                                                     CallbackRules rules);

// The browser's connection that carried the code; the final page goes to it.
class BrowserConnection {
public:
    virtual ~BrowserConnection() = default;
    // Writes the page, half-closes and lets the browser finish before closing.
    virtual void answer(std::string_view title, std::string_view line) = 0;
};

struct CallbackCode {
    std::string code;
    std::shared_ptr<BrowserConnection> browser;
};

class PendingCallback {
public:
    virtual ~PendingCallback() = default;
    // Completes once the wait has ended (at once when it has).
    virtual asio::awaitable<void> ended() = 0;
    // The outcome; valid after `ended`, and taken once.
    virtual util::Expected<CallbackCode, std::string> take() = 0;
    // Nobody will take the outcome: a code that arrives gets the failure page.
    virtual void abandon() = 0;
};

// Waits for the outcome and takes it; a caller dropped meanwhile abandons the wait.
asio::awaitable<util::Expected<CallbackCode, std::string>> take_callback_code(std::shared_ptr<PendingCallback> wait);

// The final page of a sign-in that got its code: `signed_in_title` when it went
// through, else the failure page that sends the user back to `product`.
void answer_sign_in(BrowserConnection& browser, bool signed_in, std::string_view signed_in_title,
                    std::string_view product);

}  // namespace vorel_agent
