/*
 * Maps the numeric error codes to their texts and converts ErrorResponse records to and from JSON.
 * Text and number lookups scan one constant table. Reading is strict: the text overload parses the
 * document and hands its root to the Value overload, which answers a record only when both members
 * are present and valid.
 */
#include "service/error_code.h"

#include "log/log.h"
#include "util/debug_quoted.h"
#include "util/json_decode.h"
#include "util/json_encode.h"

namespace service {

namespace {

struct Entry {
    ErrorCode code;
    const char* name;
    const char* display;
    const char* message;
};

// A new ErrorCode needs a row here: without one its texts fall back to those of Unknown and its
// number is refused on reading. Unknown must stay first because entry() answers row 0 for a
// missing code.
constexpr Entry kTable[] = {
    {ErrorCode::Unknown, "Unknown", "Unknown error.", "Unknown error."},
    {ErrorCode::ParseError, "ParseError", "Parse error.", "Parse error."},
    {ErrorCode::NetworkError, "NetworkError", "Network error. Please check your internet connection and try again.",
     "Network error. Please check your internet connection and try again."},
    {ErrorCode::InputError, "InputError", "Input error", "Input error."},
    {ErrorCode::MissingConfig, "MissingConfig", "Missing config file. Please regenerate with 'brm init'.",
     "Missing config."},
    {ErrorCode::Cancel, "Cancel", "Cancelled.", "Cancelled."},
    {ErrorCode::Unauthorized, "Unauthorized", "Unauthorized access.", "Unauthorized access."},
    {ErrorCode::InvalidParams, "InvalidParams", "Invalid params.", "Invalid parameters."},
    {ErrorCode::EmailNotFound, "EmailNotFound", "Email not found.", "Email not found."},
    {ErrorCode::EmailNotVerified, "EmailNotVerified", "Email unverified.", "Email not verified."},
    {ErrorCode::EmailConfirmationFailed, "EmailConfirmationFailed", "Email confirmation failed.",
     "Email confirmation faile."},
    {ErrorCode::PasswordNotSet, "PasswordNotSet", "Password is unset.", "Password is not set."},
    {ErrorCode::GitHubEmailNotConnected, "GitHubEmailNotConnected", "GitHub email is not connected.",
     "GitHub email is not connected."},
    {ErrorCode::EmailAlreadyExist, "EmailAlreadyExist", "Email already exists.", "Email already exists."},
    {ErrorCode::InvalidPassword, "InvalidPassword", "Invalid password.", "Invalid password."},
    {ErrorCode::ProjectNotFound, "ProjectNotFound", "Project not found.", "Project not found."},
    {ErrorCode::UnsupportedRunner, "UnsupportedRunner", "Runner not supported.", "Unsupported runner."},
};

const Entry& entry(ErrorCode code) {
    for (const auto& e : kTable)
        if (e.code == code) return e;
    return kTable[0];
}

constexpr const char* kUntagged = "data did not match any variant of untagged enum ErrorResponse";

}  // namespace

// Scans instead of casting, since the numbers have gaps: 101 answers InvalidParams, while 102
// answers nullopt and not an enum value that no row describes.
std::optional<ErrorCode> error_code_from_number(std::int64_t n) {
    for (const auto& e : kTable)
        if (static_cast<std::int64_t>(e.code) == n) return e.code;
    return std::nullopt;
}

const char* fmt_error_code(ErrorCode code) { return entry(code).display; }
const char* error_code_name(ErrorCode code) { return entry(code).name; }

// The language only reaches the debug line; the returned text is the same for any language. The
// level is checked first so that the quoted text is not built when debug logging is off.
std::string error_code_message(ErrorCode code, std::optional<std::string_view> language) {
    if (vlog::enabled(vlog::Level::Debug)) {
        std::string lang = language ? "Some(" + util::debug_quoted(*language) + ")" : "None";
        vlog::debug("brelmont_model::error_codes", "Language code: {}, {}", lang, fmt_error_code(code));
    }
    return entry(code).message;
}

std::string ErrorResponse::to_json() const {
    util::jenc::Writer w;
    w.begin_object();
    w.key("error_code");
    w.number(std::int64_t{static_cast<std::int32_t>(error_code)});
    w.key("message");
    w.string(message);
    w.end_object();
    return w.take();
}


std::string fmt_error_response(const ErrorResponse& e) {
    return fmt::format("Error {{ error_code: {}, message: {} }}", error_code_name(e.error_code),
                       util::debug_quoted(e.message));
}

util::jdec::Result<ErrorResponse> read_error_response(const util::jdec::Value& v) {
    using util::jdec::Type;
    // Every shape problem goes out with the same message, so a caller cannot tell a missing member
    // from an unknown code.
    auto refuse = [&] { return util::unexpected(v.error(kUntagged)); };
    if (!v.is_object()) return refuse();
    std::optional<ErrorCode> code;
    std::optional<std::string> message;
    bool seen_code = false, seen_message = false;
    for (const auto& m : v.members()) {
        if (m.key == "error_code") {
            // A second error_code is refused even when it equals the first, so there is no silent
            // choice between two values.
            if (seen_code) return refuse();
            seen_code = true;
            auto t = m.value.type();
            // Both integer kinds are accepted; any other type leaves `code` empty and is refused
            // below. The INT32_MAX bound comes before the cast, so a huge unsigned value cannot
            // turn negative: 2000 becomes ProjectNotFound, 4294967296 is refused.
            if (t == Type::Integer) code = error_code_from_number(m.value.get_int());
            else if (t == Type::Unsigned && m.value.get_unsigned() <= INT32_MAX)
                code = error_code_from_number(static_cast<std::int64_t>(m.value.get_unsigned()));
            if (!code) return refuse();
        } else if (m.key == "message") {
            if (seen_message) return refuse();
            seen_message = true;
            if (m.value.type() != Type::String) return refuse();
            message = std::string(m.value.get_string());
        }
    }
    // Members may come in either order, so absence is known only after the loop; an empty object
    // ends here.
    if (!code || !message) return refuse();
    return ErrorResponse{*code, std::move(*message)};
}

util::jdec::Result<ErrorResponse> read_error_response(std::string_view text) {
    auto doc = util::jdec::Document::parse(text);
    if (!doc) return util::unexpected(std::move(doc).error());
    return read_error_response(doc->root());
}

}  // namespace service
