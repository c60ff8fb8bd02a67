/*
 * Builds the one-line text of an error from a fixed phrase for its kind and, when there is one,
 * the cause after a colon.
 */
#include "http/error.h"

namespace http {

const char* kind_text(ErrorKind kind) {
    switch (kind) {
        case ErrorKind::Request: return "error building request";
        case ErrorKind::Connect: return "error trying to connect";
        case ErrorKind::Tls: return "error in the secure connection";
        case ErrorKind::Timeout: return "operation timed out";
        case ErrorKind::Redirect: return "error following redirect";
        case ErrorKind::TooLarge: return "response body too large";
        case ErrorKind::NoReply: return "connection closed before a reply";
        case ErrorKind::Body: return "error reading response body";
        case ErrorKind::Cancelled: return "request cancelled";
    }
    // Reached only by a value outside the enumerators, such as a cast integer.
    return "error";
}

std::string Error::text() const {
    std::string out = kind_text(kind);
    // Without a cause the phrase stands alone, with no trailing colon.
    if (!cause.empty()) {
        out += ": ";
        out += cause;
    }
    return out;
}

}  // namespace http
