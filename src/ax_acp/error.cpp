/*
 * Builds errors that carry a message and, where known, an endpoint's HTTP failure or an RPC code.
 * Each call to context wraps the error in a new one that holds it as its cause, so the chain runs
 * from the newest message to the original failure, and chain_text prints it in that order.
 */
#include "ax_acp/error.h"

#include <fmt/format.h>

namespace ax_acp {

// Covers redirects and errors only; any other status gives an empty view, which callers must
// handle.
std::string_view reason_phrase(std::uint16_t status) {
    switch (status) {
        case 300: return "Multiple Choices";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 304: return "Not Modified";
        case 305: return "Use Proxy";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 402: return "Payment Required";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 406: return "Not Acceptable";
        case 407: return "Proxy Authentication Required";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 410: return "Gone";
        case 411: return "Length Required";
        case 412: return "Precondition Failed";
        case 413: return "Payload Too Large";
        case 414: return "URI Too Long";
        case 415: return "Unsupported Media Type";
        case 416: return "Range Not Satisfiable";
        case 417: return "Expectation Failed";
        case 418: return "I'm a teapot";
        case 421: return "Misdirected Request";
        case 422: return "Unprocessable Entity";
        case 423: return "Locked";
        case 424: return "Failed Dependency";
        case 425: return "Too Early";
        case 426: return "Upgrade Required";
        case 428: return "Precondition Required";
        case 429: return "Too Many Requests";
        case 431: return "Request Header Fields Too Large";
        case 451: return "Unavailable For Legal Reasons";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        case 505: return "HTTP Version Not Supported";
        case 506: return "Variant Also Negotiates";
        case 507: return "Insufficient Storage";
        case 508: return "Loop Detected";
        case 510: return "Not Extended";
        case 511: return "Network Authentication Required";
        default: return {};
    }
}

std::string EndpointError::text() const {
    auto phrase = reason_phrase(status);
    // A 404 from "api" with the message "no model" reads "api returned 404 Not Found: no model".
    return fmt::format("{} returned {:03} {}: {}", source_name, status,
                       phrase.empty() ? std::string_view("<unknown status code>") : phrase, message);
}

Error Error::endpoint(EndpointError e) {
    Error out(e.text());
    // The text is taken first, because the move empties `e`.
    out.endpoint_ = std::move(e);
    return out;
}

Error Error::rpc(int code, std::string message) {
    Error out(std::move(message));
    out.rpc_code_ = code;
    return out;
}

// The endpoint and RPC code stay on the cause and are not copied to the new outer error, so code
// looking for them has to follow the chain. This overload copies the error and leaves it usable.
Error Error::context(std::string message) const& {
    Error out(std::move(message));
    out.cause_ = std::make_shared<const Error>(*this);
    return out;
}

Error Error::context(std::string message) && {
    Error out(std::move(message));
    // Moves the error into the shared cause, so a temporary is wrapped without a copy.
    out.cause_ = std::make_shared<const Error>(std::move(*this));
    return out;
}

std::string Error::chain_text() const {
    std::string out = message_;
    // Wrapping "refused" in "connect" and then "start" gives "start: connect: refused".
    for (const Error* c = cause(); c != nullptr; c = c->cause()) {
        out += ": ";
        out += c->message();
    }
    return out;
}

}  // namespace ax_acp
