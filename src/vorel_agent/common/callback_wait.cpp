/*
 * Runs the local end of a browser sign-in. A listener is bound first, so its port can be read
 * before the wait starts; a coroutine on the listener's strand then accepts connections one after
 * another, reads the request line and decides whether it ends the wait. The outcome goes into a
 * shared state object that wakes the caller, who takes or abandons it. A code comes with its
 * browser connection still open, so the page can tell how the sign-in really went. Replies are
 * written by background tasks, so a slow browser does not hold up the accept loop.
 */
#include "vorel_agent/common/callback_wait.h"
#include "util/hex.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <mutex>

#include <asio/co_spawn.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <fmt/format.h>

#include "ax_acp/agent/cancel.h"
#include "http/accept_guard.h"
#include "http/loopback_listener.h"
#include "log/log.h"
#include "runtime/asio_runtime.h"
#include "runtime/background.h"
#include "util/os_error.h"
#include "util/utf8.h"

namespace vorel_agent {

namespace {

using asio::ip::tcp;
using Strand = asio::strand<asio::io_context::executor_type>;
using Clock = std::chrono::steady_clock;

// Upper bound on what is kept of a request; only its first line matters, so the headers need not
// fit.
constexpr std::size_t kRequestBuffer = 4096;
// Connections are read one at a time, so a silent one can hold up the real redirect for this long
// at most.
constexpr auto kReadLimit = std::chrono::seconds(5);
// How long a browser may keep sending after its page went out.
constexpr auto kDrainLimit = std::chrono::seconds(2);

// Packs three bytes into 24 bits and emits four 6-bit digits. A tail of one byte gives two digits
// and a tail of two gives three, with no "=" padding: the single byte 0xFF becomes 0xFF0000,
// digits 63 and 48, so "_w".
std::string base64url(const unsigned char* data, std::size_t n) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    std::size_t i = 0;
    // Written as a sum because `n - 2` would wrap around for inputs shorter than two bytes.
    for (; i + 2 < n; i += 3) {
        const unsigned v = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    if (n - i == 1) {
        const unsigned v = data[i] << 16;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
    } else if (n - i == 2) {
        const unsigned v = (data[i] << 16) | (data[i + 1] << 8);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
    }
    return out;
}

}  // namespace

// Ten full groups of three bytes give 40 characters and the last two bytes give 3 more, hence 43.
std::string random_token() {
    std::array<unsigned char, 32> bytes{};
    // Without random bytes the array would still be all zeros and the token predictable, so the
    // process stops instead.
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) std::abort();
    return base64url(bytes.data(), bytes.size());
}

// The raw digest is encoded, not its hex text; `len` is set to 32 for SHA-256, so only that part
// of the larger buffer is used.
std::string pkce_challenge(std::string_view verifier) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(verifier.data(), verifier.size(), digest, &len, EVP_sha256(), nullptr);
    return base64url(digest, len);
}

std::string percent_encode(std::string_view text) {
    std::string out;
    // Read as unsigned so that bytes above 127 format as two hex digits: "é" in UTF-8 becomes
    // "%C3%A9".
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += fmt::format("%{:02X}", c);
        }
    }
    return out;
}

// Decodes to raw bytes first and repairs UTF-8 only at the end, because one character may be
// spread over several escapes. "a%2Bb+c" gives "a+b c", while the cut-off "%4" stays as it is.
std::string form_decode(std::string_view text) {
    std::string bytes;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            bytes += ' ';
        } else if (c == '%' && i + 2 < text.size() && util::hex_value(text[i + 1]) >= 0 && util::hex_value(text[i + 2]) >= 0) {
            bytes += static_cast<char>(util::hex_value(text[i + 1]) * 16 + util::hex_value(text[i + 2]));
            // Skips the two digits; the loop's own increment skips the "%".
            i += 2;
        } else {
            bytes += c;
        }
    }
    return util::utf8_lossy(bytes);
}

// Splits on "&" and then on the first "=", so "state=x=y" gives the value "x=y". Keys are decoded
// as well. A key without "=" is stored as an empty string, which is present and therefore differs
// from a missing key.
CallbackQuery parse_query(std::string_view query) {
    CallbackQuery out;
    std::size_t start = 0;
    while (start <= query.size()) {
        std::size_t amp = query.find('&', start);
        std::string_view piece = query.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
        // One past the end stops the loop after the last piece, since `start == size` still passes
        // the loop test.
        start = amp == std::string_view::npos ? query.size() + 1 : amp + 1;
        if (piece.empty()) continue;
        const std::size_t eq = piece.find('=');
        const std::string key = form_decode(piece.substr(0, eq));
        std::string value = eq == std::string_view::npos ? std::string() : form_decode(piece.substr(eq + 1));
        if (key == "code") out.code = std::move(value);
        else if (key == "state") out.state = std::move(value);
        else if (key == "error") out.error = std::move(value);
    }
    return out;
}

// With neither mark found the search yields npos and the whole address is kept.
std::string without_query(std::string_view url) {
    return std::string(url.substr(0, url.find_first_of("?#")));
}

// Puts the title in both the tab and the heading and leaves out the paragraph when `line` is
// empty. The icon is embedded as a data URL, so the page needs no second request to a listener
// that may already be closed.
std::string result_reply(std::string_view title, std::string_view line, std::string_view icon_base64) {
    std::string page =
        "<!doctype html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
        "<meta name=\"color-scheme\" content=\"dark\">\n<title>";
    page += title;
    page +=
        "</title>\n<style>\n"
        ":root{color-scheme:dark}\n"
        "html,body{margin:0;height:100%}\n"
        "body{display:flex;align-items:center;justify-content:center;background:#15171a;"
        "font-family:-apple-system,BlinkMacSystemFont,\"Segoe UI\",Roboto,\"Helvetica Neue\",Arial,sans-serif}\n"
        "main{display:flex;flex-direction:column;align-items:center;text-align:center;padding:0 24px;"
        "transform:translateY(-6%);animation:fade 240ms ease-out}\n"
        "@keyframes fade{from{opacity:0}to{opacity:1}}\n"
        "@media (prefers-reduced-motion:reduce){main{animation:none}}\n"
        "img{width:40px;height:40px;border-radius:9px;opacity:0.8;box-shadow:0 0 0 1px rgba(255,255,255,0.06)}\n"
        "h1{margin:16px 0 0;font-size:15px;line-height:20px;font-weight:500;letter-spacing:-0.01em;color:#f3f4f6}\n"
        "p{margin:4px 0 0;font-size:13px;line-height:18px;color:#6b7280}\n"
        "</style>\n</head>\n<body>\n<main>\n<img src=\"data:image/png;base64,";
    page += icon_base64;
    page += "\" alt=\"\" width=\"40\" height=\"40\">\n<h1>";
    page += title;
    page += "</h1>\n";
    if (!line.empty()) {
        page += "<p>";
        page += line;
        page += "</p>\n";
    }
    page += "</main>\n</body>\n</html>\n";
    // The length is counted in bytes of the finished page, so it must be computed after the last
    // append.
    return fmt::format(
        "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}",
        page.size(), page);
}

// Shared by the caller, who reads the port, and the wait, which accepts on it; accepted sockets
// use the same strand.
class CallbackListener {
public:
    explicit CallbackListener(Strand s) : strand(s), acceptor(s) {}
    Strand strand;
    tcp::acceptor acceptor;
    // The connections served so far and still finishing their replies.
    http::HeldConnections held;
};

// Each step runs only if the one before succeeded, so `ec` holds the first failure. Port 0 lets
// the system pick a free port, which listener_port then reports.
util::Expected<std::shared_ptr<CallbackListener>, std::string> bind_callback_listener() {
    auto l = std::make_shared<CallbackListener>(asio::make_strand(runtime::io_context()));
    std::error_code ec;
    l->acceptor.open(tcp::v4(), ec);
    if (!ec) l->acceptor.bind(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0), ec);
    if (!ec) l->acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return util::unexpected(util::os_error_text(ec));
    return l;
}

// Gives 0 when the address cannot be read, for instance once the wait has closed the acceptor.
std::uint16_t listener_port(const CallbackListener& listener) {
    std::error_code ec;
    auto ep = listener.acceptor.local_endpoint(ec);
    return ec ? 0 : ep.port();
}

namespace {

using namespace asio::experimental::awaitable_operators;

// Writes the reply, half-closes, and reads what the browser still sends (bounded)
// before closing, so unread request bytes never turn into a reset that hides the page.
asio::awaitable<void> serve_reply(std::shared_ptr<tcp::socket> sock, std::string reply) {
    std::error_code ec;
    co_await asio::async_write(*sock, asio::buffer(reply), asio::redirect_error(asio::use_awaitable, ec));
    // After a failed write there is no page left to protect, so the drain is skipped and the
    // socket just closed.
    if (!ec) {
        sock->shutdown(tcp::socket::shutdown_send, ec);
        asio::steady_timer limit(sock->get_executor(), kDrainLimit);
        // Lives in this coroutine's frame, which outlasts the drain that holds a reference to it.
        std::array<char, 4096> sink{};
        auto drain = [](std::shared_ptr<tcp::socket> s, std::array<char, 4096>& buf) -> asio::awaitable<void> {
            for (;;) {
                std::error_code rec;
                co_await s->async_read_some(asio::buffer(buf), asio::redirect_error(asio::use_awaitable, rec));
                if (rec) co_return;
            }
        };
        auto draining = drain(sock, sink);
        auto timeout = limit.async_wait(asio::use_awaitable);
        // Whichever ends first, the peer's close or the time limit, cancels the other. An
        // exception from the wait is swallowed so that the close below still happens.
        try {
            co_await (std::move(draining) || std::move(timeout));
        } catch (const std::exception&) {
        }
    }
    sock->close(ec);
}

// A reply outlives the wait that sent it (the sign-in goes on at once) and is bounded
// by its drain: it is one of the application's tasks, which the application's end
// cancels and awaits.
void send_reply(std::shared_ptr<tcp::socket> sock, std::string reply) {
    // Fetched before the socket pointer is moved into the coroutine's argument.
    auto ex = sock->get_executor();
    runtime::background_tasks().spawn(ex, serve_reply(std::move(sock), std::move(reply)));
}

// Keeps the connection that brought the code until its one page is sent. Answering gives the
// socket away, so a second answer does nothing.
class SocketBrowser final : public BrowserConnection {
public:
    SocketBrowser(std::shared_ptr<tcp::socket> sock, std::string icon) : sock_(std::move(sock)), icon_(std::move(icon)) {}
    ~SocketBrowser() override {
        // Reached with a socket only when no page was sent. The last owner may let go on another
        // thread, so the close is posted to the socket's own executor, and the captured pointer
        // keeps the socket alive until then.
        if (sock_) {
            auto s = sock_;
            asio::post(s->get_executor(), [s] {
                std::error_code e;
                s->close(e);
            });
        }
    }
    void answer(std::string_view title, std::string_view line) override {
        if (!sock_) return;
        send_reply(std::move(sock_), result_reply(title, line, icon_));
        sock_.reset();
    }

private:
    std::shared_ptr<tcp::socket> sock_;
    std::string icon_;
};

// Joins the wait loop, which calls `finish`, to the caller, who awaits `ended` and then calls
// `take` or `abandon`. The two sides may run on different threads, so the mutex guards `outcome`,
// `abandoned` and `taken`.
class WaitState final : public PendingCallback {
public:
    explicit WaitState(CallbackRules r) : rules(std::move(r)) {}

    // The cancel token serves as a one-time signal here: `finish` fires it, and nothing is being
    // cancelled.
    asio::awaitable<void> ended() override { co_await done.wait(); }

    util::Expected<CallbackCode, std::string> take() override {
        std::lock_guard lock(mu);
        // Also the answer to a second `take`, because the first one empties `outcome`.
        if (!outcome) return util::unexpected(std::string("the sign-in wait has not ended"));
        auto out = std::move(*outcome);
        outcome.reset();
        taken = true;
        return out;
    }

    void abandon() override {
        // Picked under the lock but answered after it, so that sending the page never runs with
        // the mutex held.
        std::shared_ptr<BrowserConnection> orphan;
        {
            std::lock_guard lock(mu);
            abandoned = true;
            // The code arrived before the caller gave up, so its browser is still waiting for a
            // page. If the code comes later, `finish` sees `abandoned` and answers instead.
            if (outcome && outcome->has_value() && !taken) orphan = (*outcome)->browser;
        }
        if (orphan) orphan->answer("Sign-in did not complete", "Return to " + rules.product + " and try again.");
    }

    void finish(util::Expected<CallbackCode, std::string> result) {
        std::shared_ptr<BrowserConnection> orphan;
        {
            std::lock_guard lock(mu);
            // The browser is copied out before the next line moves the result away.
            if (abandoned && result.has_value()) orphan = result->browser;
            outcome = std::move(result);
        }
        if (orphan) orphan->answer("Sign-in did not complete", "Return to " + rules.product + " and try again.");
        // Comes last so that whoever wakes from `ended` finds the outcome already stored.
        done.cancel();
    }

    CallbackRules rules;
    std::mutex mu;
    std::optional<util::Expected<CallbackCode, std::string>> outcome;
    bool abandoned = false;
    bool taken = false;
    ax_acp::CancelToken done;
};

// `error` has a meaning only while `ok` is false.
struct Received {
    bool ok = false;
    std::string bytes;
    std::error_code error;
};

// Reads until the bytes hold CR LF, the buffer is full or the peer closes, within `limit`.
asio::awaitable<Received> read_head(tcp::socket& sock, std::chrono::milliseconds limit) {
    Received out;
    // Made once outside the loop, so the limit covers the whole head and a peer sending single
    // bytes cannot extend it.
    asio::steady_timer timer(sock.get_executor(), limit);
    std::array<char, kRequestBuffer> chunk{};
    for (;;) {
        std::error_code rec;
        std::error_code tec;
        // Never zero, because the loop ends as soon as the buffer is full.
        const std::size_t room = kRequestBuffer - out.bytes.size();
        auto reading = sock.async_read_some(asio::buffer(chunk.data(), room), asio::redirect_error(asio::use_awaitable, rec));
        auto timing = timer.async_wait(asio::redirect_error(asio::use_awaitable, tec));
        auto r = co_await (std::move(reading) || std::move(timing));
        if (r.index() == 1) {
            out.error = std::make_error_code(std::errc::timed_out);
            co_return out;
        }
        const std::size_t n = std::get<0>(r);
        // A close by the peer is no failure: what came so far is judged as a request, and an empty
        // text then gets the 404.
        if (rec == asio::error::eof) break;
        if (rec) {
            out.error = rec;
            co_return out;
        }
        out.bytes.append(chunk.data(), n);
        if (out.bytes.find("\r\n") != std::string::npos || out.bytes.size() >= kRequestBuffer) break;
    }
    out.ok = true;
    co_return out;
}

}  // namespace

// Returns views into `text`, which must outlive them. Runs of blanks and blanks at either end
// yield no empty pieces, so "GET  /x " gives "GET" and "/x". An invalid byte counts as part of a
// piece.
std::vector<std::string_view> split_white_space(std::string_view text) {
    std::vector<std::string_view> pieces;
    std::size_t start = std::string_view::npos;
    for (std::size_t at = 0; at < text.size();) {
        const util::Scalar c = util::decode_scalar(text, at);
        const bool blank = c.valid && util::is_white_space(c.value);
        if (blank && start != std::string_view::npos) {
            pieces.push_back(text.substr(start, at - start));
            start = std::string_view::npos;
        } else if (!blank && start == std::string_view::npos) {
            start = at;
        }
        at += c.length;
    }
    if (start != std::string_view::npos) pieces.push_back(text.substr(start));
    return pieces;
}

namespace {

// Serves connections until one decides the sign-in. Every `co_return` passes through `end`, so the
// outcome is set exactly once on these paths; an exception is turned into an outcome by the
// completion handler in start_callback_wait.
asio::awaitable<void> wait_loop(std::shared_ptr<WaitState> st, std::shared_ptr<CallbackListener> listener,
                                std::string expected_state, Clock::time_point deadline) {
    const CallbackRules& rules = st->rules;
    auto nothing = [&rules](std::shared_ptr<tcp::socket> sock) {
        send_reply(std::move(sock), result_reply("Nothing to do here", "", rules.icon_base64));
    };
    auto not_found = [](std::shared_ptr<tcp::socket> sock) { send_reply(std::move(sock), std::string(http::not_found_reply())); };
    auto end = [&](util::Expected<CallbackCode, std::string> r) {
        std::error_code ec;
        // Closed before the caller is woken, so no further connection is accepted once the outcome
        // is known. Replies under way have their own sockets and go on.
        listener->acceptor.close(ec);
        st->finish(std::move(r));
    };
    http::AcceptBackoff backoff;
    for (;;) {
        if (Clock::now() >= deadline) co_return end(util::unexpected(std::string("timed out waiting for the browser")));
        // A new socket for each turn, since the previous one may still be busy in a background
        // reply.
        auto sock = std::make_shared<tcp::socket>(listener->strand);
        std::error_code aec;
        std::error_code tec;
        asio::steady_timer timer(listener->strand, deadline);
        auto accepting = listener->acceptor.async_accept(*sock, asio::redirect_error(asio::use_awaitable, aec));
        auto timing = timer.async_wait(asio::redirect_error(asio::use_awaitable, tec));
        auto r = co_await (std::move(accepting) || std::move(timing));
        // The timer expires at the deadline itself, so the check at the top of the loop now ends
        // the wait.
        if (r.index() == 1) continue;
        if (aec && http::AcceptBackoff::is_exhaustion(aec)) {
            // Out of descriptors: the browser's connection stays queued; try again
            // after a pause instead of ending the sign-in or spinning.
            const auto pause = backoff.next_pause();
            if (backoff.first_failure())
                vlog::warn(rules.log_target, "could not accept the browser: {}", util::os_error_text(aec));
            // Capped at the deadline so that a long pause cannot stretch the wait.
            asio::steady_timer wait(listener->strand, std::min<Clock::time_point>(Clock::now() + pause, deadline));
            co_await wait.async_wait(asio::redirect_error(asio::use_awaitable, tec));
            continue;
        }
        if (aec) co_return end(util::unexpected("could not accept the browser: " + util::os_error_text(aec)));
        backoff.succeeded();
        listener->held.hold(sock);
        // Rounded down to whole milliseconds: with 0.4 ms left this is 0 and counts as late.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (!rules.serve_after_deadline && left.count() <= 0) {
            sock->close(aec);
            co_return end(util::unexpected(std::string("timed out waiting for the browser")));
        }
        // With 2 s left the read gets 2 s, with 60 s left it gets 5 s. A late connection that is
        // still served would get zero or less, so it is raised to 1 ms.
        auto limit = std::min<std::chrono::milliseconds>(left, kReadLimit);
        if (limit.count() < 1) limit = std::chrono::milliseconds(1);
        Received head = co_await read_head(*sock, limit);
        if (!head.ok) {
            vlog::debug(rules.log_target, "could not read browser callback: {}", util::os_error_text(head.error));
            nothing(sock);
            continue;
        }
        // The line, its pieces, the path and the query are all views into this string, so it must
        // live to the end of the turn.
        const std::string text = util::utf8_lossy(head.bytes);
        std::string_view line(text);
        line = line.substr(0, line.find('\n'));
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // Only a GET of "/callback" is the browser's redirect: anything else (another
        // path, a form posted by a page, junk) gets a 404 and the wait goes on.
        const auto pieces = split_white_space(line);
        if (pieces.size() < 2 || pieces[0] != "GET") {
            not_found(sock);
            continue;
        }
        const std::string_view target = pieces[1];
        const std::size_t qmark = target.find('?');
        const std::string_view path = target.substr(0, qmark);
        const std::string_view query = qmark == std::string_view::npos ? std::string_view() : target.substr(qmark + 1);
        if (path != "/callback") {
            not_found(sock);
            continue;
        }
        CallbackQuery q = parse_query(query);
        // Without `state_first`, a request that carries neither answer is treated as a stray visit
        // and cannot end the sign-in, whatever its state.
        if (!rules.state_first && !q.code && !q.error) {
            nothing(sock);
            continue;
        }
        // Checked before the error and the code, so an answer meant for another sign-in is neither
        // reported as a refusal nor handed on.
        if (!q.state || *q.state != expected_state) {
            send_reply(sock, result_reply("Sign-in didn't match", "That sign-in did not come from " + rules.product + ".",
                                          rules.icon_base64));
            co_return end(util::unexpected(std::string("the sign-in response did not match this request")));
        }
        // An error wins over a code when a request carries both.
        if (q.error) {
            send_reply(sock, result_reply("Sign-in cancelled", "You can close this tab.", rules.icon_base64));
            co_return end(util::unexpected("sign-in was declined (" + *q.error + ")"));
        }
        // Reached only with `state_first`: the state matched but there is neither code nor error,
        // so the wait goes on.
        if (!q.code) {
            nothing(sock);
            continue;
        }
        // No page is sent yet; the connection travels with the code and is answered when the
        // caller knows the result.
        co_return end(CallbackCode{std::move(*q.code), std::make_shared<SocketBrowser>(sock, rules.icon_base64)});
    }
}

}  // namespace

std::shared_ptr<PendingCallback> start_callback_wait(std::shared_ptr<CallbackListener> listener,
                                                     std::string expected_state, std::chrono::milliseconds limit,
                                                     CallbackRules rules) {
    auto st = std::make_shared<WaitState>(std::move(rules));
    const auto deadline = Clock::now() + limit;
    // Copied first because the call below moves `listener` away, and the order in which arguments
    // are evaluated is not fixed.
    auto strand = listener->strand;
    asio::co_spawn(strand, wait_loop(st, std::move(listener), std::move(expected_state), deadline),
                   [st](std::exception_ptr e) {
                       // A normal end has already called `finish`; only an escaped exception still
                       // needs an outcome, or the caller would wait forever.
                       if (!e) return;
                       std::string why = "unknown failure";
                       try {
                           std::rethrow_exception(e);
                       } catch (const std::exception& ex) {
                           why = ex.what();
                       } catch (...) {
                       }
                       st->finish(util::unexpected("sign-in was interrupted: " + why));
                   });
    return st;
}

asio::awaitable<util::Expected<CallbackCode, std::string>> take_callback_code(std::shared_ptr<PendingCallback> wait) {
    // Its destructor runs even when the coroutine is destroyed while suspended, which is how a
    // dropped caller is noticed.
    struct AbandonUnlessTaken {
        std::shared_ptr<PendingCallback> wait;
        ~AbandonUnlessTaken() {
            if (wait) wait->abandon();
        }
    } guard{wait};
    co_await wait->ended();
    // Disarmed before taking, since from here on the outcome belongs to the caller.
    guard.wait.reset();
    co_return wait->take();
}

// The failure wording matches the page an abandoned wait sends, so the user reads the same advice
// either way.
void answer_sign_in(BrowserConnection& browser, bool signed_in, std::string_view signed_in_title,
                    std::string_view product) {
    if (signed_in) {
        browser.answer(signed_in_title, "You can close this tab.");
    } else {
        browser.answer("Sign-in did not complete", fmt::format("Return to {} and try again.", product));
    }
}

}  // namespace vorel_agent
