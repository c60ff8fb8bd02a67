// The HTTP layer's error value. Its text names what failed and why, never the
// request's address, headers or body: an address may carry a secret in its query.
#pragma once

#include <string>

namespace http {

enum class ErrorKind {
    Request,   // the request could not be built: bad address, bad header, unsupported scheme
    Connect,   // name resolution or connection refused or timed out
    Tls,       // handshake or certificate failure
    Timeout,   // a bound passed: no progress for too long, or the request's own limit
    Redirect,  // a redirect that may not be followed, or too many
    TooLarge,  // the body passed the size cap
    NoReply,   // the connection closed (or was reset) before any status line
    Body,      // the connection failed while the reply was being read
    Cancelled, // the caller gave up
};

struct Error {
    ErrorKind kind = ErrorKind::Request;
    std::string cause;

    // "<kind text>: <cause>", e.g. "error trying to connect: Connection refused".
    std::string text() const;
};

// "error building request", "error trying to connect", ...
const char* kind_text(ErrorKind kind);

}  // namespace http
