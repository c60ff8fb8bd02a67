// The account records of the product service and of the cloud's account API, read
// from replies (as objects or as arrays of their fields) and written for the page.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "service/date_time.h"
#include "util/json_decode_fwd.h"
#include "util/json_encode.h"
#include "util/record_fields.h"

namespace service {

// Both times are parsed into `DateTime` here, whereas `Data` below keeps its creation time as
// plain text.
struct User {
    std::int32_t id = 0;
    std::string email;
    DateTime created_at;
    DateTime updated_at;
};

struct Data {
    std::int32_t id = 0;
    std::string email;
    std::string created_at;  // passed on as read
};

// An empty `code` or `data` means there is no value, which is different from a code of 0, so test
// the optional before reading it.
struct SignupResult {
    std::optional<std::int32_t> code;
    std::string message;
    std::optional<Data> data;
};

// A tagged choice held as a flat struct: `kind` tells which payload field counts. Read
// `access_token` only for Ready and `status` only for Incomplete, because decoding another variant
// into the same object leaves the old payload in place.
struct AccountStatus {
    enum class Kind { NotFound, Ready, Incomplete };
    Kind kind = Kind::NotFound;
    std::string access_token;   // Ready
    std::uint32_t status = 0;   // Incomplete
};

// An account code of the cloud: 1000 to 1007.
struct AccountErrorCode {
    // The default 0 lies outside the accepted range, so a default-made code can be written out but
    // would not be read back.
    std::uint32_t value = 0;
};

struct GithubInfo {
    // Wider than the 32-bit `User::id`, so the two ids must not share a variable of the smaller
    // type.
    std::int64_t id = 0;
    std::string login, name, avatar_url, html_url;
    std::optional<std::string> email;
    std::string created_at, updated_at;
};

struct GithubEmail {
    std::string email;
    bool primary = false;
    bool verified = false;
    std::optional<std::string> visibility;
};

struct BrmAuthorization {
    std::string message;
    std::optional<User> user;
    std::optional<GithubEmail> user_email;
    std::optional<GithubInfo> user_info;
    std::optional<AccountErrorCode> error_code;
};

// The decoders hand over only a type label and the object, so the field names come from these
// lists. Keep a list in step with its struct, and keep its order, which matters when a record
// arrives as an array. `AccountStatus` and `AccountErrorCode` have no entry because their decoders
// are written by hand.
VOREL_RECORD_FIELDS(User, id, email, created_at, updated_at)
VOREL_RECORD_FIELDS(Data, id, email, created_at)
VOREL_RECORD_FIELDS(SignupResult, code, message, data)
VOREL_RECORD_FIELDS(GithubInfo, id, login, name, avatar_url, html_url, email, created_at, updated_at)
VOREL_RECORD_FIELDS(GithubEmail, email, primary, verified, visibility)
VOREL_RECORD_FIELDS(BrmAuthorization, message, user, user_email, user_info, error_code)

util::jdec::Status decode_value(const util::jdec::Value& v, User& out);
util::jdec::Status decode_value(const util::jdec::Value& v, Data& out);
util::jdec::Status decode_value(const util::jdec::Value& v, SignupResult& out);
util::jdec::Status decode_value(const util::jdec::Value& v, AccountStatus& out);
util::jdec::Status decode_value(const util::jdec::Value& v, AccountErrorCode& out);
util::jdec::Status decode_value(const util::jdec::Value& v, GithubInfo& out);
util::jdec::Status decode_value(const util::jdec::Value& v, GithubEmail& out);
util::jdec::Status decode_value(const util::jdec::Value& v, BrmAuthorization& out);

void encode_value(util::jenc::Writer& w, const AccountStatus& s);
void encode_value(util::jenc::Writer& w, const AccountErrorCode& c);


}  // namespace service
