// The account commands that talk to the Brelmont cloud and to Google: the account
// status lookup, the password reset, Google's consent address, code exchange and
// profile, and the Google redirect listener.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "command/arg_types.h"
#include "command/encode.h"
#include "command/services.h"
#include "command/task.h"
#include "service/api_client.h"
#include "service/error_code.h"
#include "util/expected.h"
#include "util/json_decode_fwd.h"
#include "util/json_encode.h"
#include "util/record_fields.h"

namespace account {

using Answer = util::Expected<command::JsonText, service::ErrorResponse>;

struct ResetPasswordResponse {
    std::optional<std::int32_t> code;
    std::string message;
};
VOREL_RECORD_FIELDS(ResetPasswordResponse, code, message)
util::jdec::Status decode_value(const util::jdec::Value& v, ResetPasswordResponse& out);

struct TokenResponse {
    std::string access_token;
    std::int32_t expires_in = 0;
    std::optional<std::string> refresh_token;
    std::optional<std::string> refresh_token_expires_in;
    std::string scope;
    std::string token_type;
    std::optional<std::string> id_token;  // left out when none
};
util::jdec::Status decode_value(const util::jdec::Value& v, TokenResponse& out);
void encode_value(util::jenc::Writer& w, const TokenResponse& t);

struct UserInfo {
    std::string id, email;
    bool verified_email = false;
    std::string name, given_name, family_name, picture;
};
VOREL_RECORD_FIELDS(UserInfo, id, email, verified_email, name, given_name, family_name, picture)
util::jdec::Status decode_value(const util::jdec::Value& v, UserInfo& out);

// The redirect's query read into the record ("+" as a space, escapes decoded, other
// keys skipped); the reader's error text when `authuser` or `prompt` is missing or
// `authuser` is no 32-bit integer.
util::Expected<command::OauthRedirect, std::string> oauth_redirect_from_query(std::string_view query);
// {"code":…,"scope":…,"authuser":N,"prompt":…}
std::string oauth_redirect_json(const command::OauthRedirect& r);

command::Task<Answer> check_email_oauth(service::Environment env, std::string email);
command::Task<util::Expected<std::nullptr_t, service::ErrorResponse>> resend_reset_password_instruction(
    service::Environment env, std::string email);
command::Task<Answer> reset_password(service::Environment env, std::string token, std::string password);

std::string get_consent_url(const std::string& redirect_uri);
command::Task<Answer> get_token(command::OauthRedirect redirect);
command::Task<Answer> get_profile(std::string access_token);

// Starts the Google redirect listener on the first free port of 8000 to 8003 and
// answers that port; the system's error text when none is free.
util::Expected<std::uint16_t, std::string> start_server(command::Services& s);

// The shared slot of the Google flow: the listener's port and its `state` value.
struct GoogleFlow;

}  // namespace account
