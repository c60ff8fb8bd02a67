// HTTP requests on libcurl, awaited from the runtime's coroutines. A Client owns one
// connection pool; its transfers are driven by socket readiness on the runtime's
// io_context, so no thread is held per request. A reply body is read whole (capped)
// by `send`, or streamed chunk by chunk by `open` (cancel or drop the stream to stop).
// A request other than GET goes out at most once: libcurl would send it again on a
// fresh connection when a reused one dies before any reply, and a sign-up or a
// repository creation must not run twice. It fails instead (NoReply).
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "http/error.h"
#include "http/headers.h"
#include "util/expected.h"

namespace http {

template <class T>
using Result = util::Expected<T, Error>;

enum class Method { Get, Post, Put, Delete };

struct Request {
    Method method = Method::Get;
    std::string url;  // http or https only
    Headers headers;
    std::optional<std::string> body;
    // Redirects are followed up to ten hops. A request that carries anything that may
    // be secret (a body; an Authorization, Cookie or Proxy-Authorization header, or
    // `credentials` set for custom auth headers; a query) is never sent to another
    // origin: such a redirect fails the request. `same_origin_only` refuses every
    // redirect to another origin (the service clients).
    bool follow_redirects = true;
    bool credentials = false;
    bool same_origin_only = false;
    // A bound on the whole exchange; none unless given.
    std::optional<std::chrono::milliseconds> timeout;
    // No-progress bound for this request: it fails (Timeout) once no byte has gone
    // either way for this long. Zero turns it off (long-lived streams).
    std::optional<std::chrono::milliseconds> stall;
};

struct Options {
    std::string user_agent;
    std::chrono::milliseconds connect_timeout{10'000};
    std::chrono::milliseconds stall_timeout{60'000};
    std::string ca_bundle;  // empty: the system's roots
    std::size_t max_body = std::size_t{64} << 20;
};

// Options from the settings: VOREL_HTTP_CONNECT_TIMEOUT_MS, VOREL_HTTP_STALL_TIMEOUT_S
// and VOREL_CA_BUNDLE override the defaults above.
Options default_options(std::string user_agent = {});

struct Response {
    int status = 0;
    Headers headers;
    std::string body;
    // The body as UTF-8 text by the charset of its Content-Type.
    std::string text() const;
};

namespace detail {
class Engine;
struct Transfer;
}  // namespace detail

// A reply body being received. Dropping it cancels the transfer.
class BodyStream {
public:
    BodyStream() = default;
    BodyStream(BodyStream&&) noexcept;
    BodyStream& operator=(BodyStream&&) noexcept;
    ~BodyStream();

    // The next piece of the body: all that arrived since the last call (at least one
    // network write), in order; nullopt once it has ended. A failure (a cut
    // connection, a stall, cancellation) ends the stream with an error.
    asio::awaitable<Result<std::optional<std::string>>> next();
    // The rest of the body, failing with TooLarge beyond `cap` bytes.
    asio::awaitable<Result<std::string>> read_all(std::size_t cap = std::size_t{64} << 20);
    // Stops the transfer; a pending or later `next` answers Cancelled.
    void cancel();

private:
    friend class detail::Engine;
    explicit BodyStream(std::shared_ptr<detail::Transfer> t);
    std::shared_ptr<detail::Transfer> transfer_;
};

struct StreamedResponse {
    int status = 0;
    Headers headers;
    BodyStream body;
};

class Client {
public:
    explicit Client(Options options = default_options());
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Sends the request and reads the whole reply.
    asio::awaitable<Result<Response>> send(Request request);
    // Sends the request and answers once the reply's head has arrived.
    asio::awaitable<Result<StreamedResponse>> open(Request request);

private:
    std::shared_ptr<detail::Engine> engine_;
};

// "scheme://host:port" of an absolute address, the port always written; nullopt
// when the address does not parse.
std::optional<std::string> origin_of(const std::string& url);

}  // namespace http
