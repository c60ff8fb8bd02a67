// The account commands that talk to the product service: e-mail sign-in and sign-up,
// the current user, sign-out, account removal, the verification e-mail, and billing.
// Each answers JSON text or the failure the page receives (an error record or a text).
#pragma once

#include <optional>
#include <string>

#include "command/encode.h"
#include "command/services.h"
#include "command/task.h"
#include "service/api_client.h"
#include "service/error_code.h"
#include "util/expected.h"

namespace account {

using Answer = util::Expected<command::JsonText, service::ErrorResponse>;
using TextAnswer = util::Expected<command::JsonText, std::string>;
using NullAnswer = util::Expected<std::nullptr_t, service::ErrorResponse>;

command::Task<Answer> login(command::Services& s, service::Environment env, std::string username, std::string password);
command::Task<Answer> signup(service::Environment env, std::string username, std::string password);
command::Task<Answer> me(service::Environment env, std::string access_token);
command::Task<std::nullptr_t> logout(command::Services& s, service::Environment env, std::string access_token);
command::Task<NullAnswer> remove_account(service::Environment env, std::string access_token);
command::Task<NullAnswer> resend_email_verification(service::Environment env, std::string email);
command::Task<TextAnswer> billing_status(command::Services& s, service::Environment env);
command::Task<util::Expected<std::nullptr_t, std::string>> start_billing_checkout(command::Services& s,
                                                                                  service::Environment env,
                                                                                  std::optional<std::string> plan);

}  // namespace account
