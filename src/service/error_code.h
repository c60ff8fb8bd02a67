// The services' numbered error codes with their three texts, and the error record
// {"error_code": N, "message": text} through which service commands fail.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/expected.h"
#include "util/json_decode_fwd.h"

namespace service {

enum class ErrorCode : std::int32_t {
    Unknown = 0,
    ParseError = 1,
    NetworkError = 2,
    InputError = 3,
    MissingConfig = 4,
    Cancel = 5,
    Unauthorized = 100,
    InvalidParams = 101,
    EmailNotFound = 1000,
    EmailNotVerified = 1001,
    EmailConfirmationFailed = 1002,
    PasswordNotSet = 1003,
    GitHubEmailNotConnected = 1004,
    EmailAlreadyExist = 1005,
    InvalidPassword = 1006,
    ProjectNotFound = 2000,
    UnsupportedRunner = 2001,
};

std::optional<ErrorCode> error_code_from_number(std::int64_t n);
// The display text ("Invalid params.").
const char* fmt_error_code(ErrorCode code);
// The message text ("Invalid parameters."); writes a debug line naming the language.
std::string error_code_message(ErrorCode code, std::optional<std::string_view> language = std::nullopt);
// The enumerator's name ("ProjectNotFound").
const char* error_code_name(ErrorCode code);

struct ErrorResponse {
    ErrorCode error_code = ErrorCode::Unknown;
    std::string message;

    // {"error_code":N,"message":"..."}
    std::string to_json() const;
    bool operator==(const ErrorResponse&) const = default;
};

// The answer form commands encode.
inline std::string to_json(const ErrorResponse& e) { return e.to_json(); }

// Error { error_code: ProjectNotFound, message: "Project not found." }
std::string fmt_error_response(const ErrorResponse& e);

// Reading: one object with exactly the two members (others skipped) and a known code;
// any other shape fails with "data did not match any variant of untagged enum
// ErrorResponse". From text, JSON syntax errors keep the reader's own message.
util::jdec::Result<ErrorResponse> read_error_response(std::string_view text);
util::jdec::Result<ErrorResponse> read_error_response(const util::jdec::Value& v);

}  // namespace service
