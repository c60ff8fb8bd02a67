// The account records of the product service and of the cloud's account API, read
// from replies (as objects or as arrays of their fields) and written for the page.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "service/date_time.h"
#include "util/json_decode.h"
#include "util/json_encode.h"
#include "util/record_fields.h"

namespace service {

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

struct SignupResult {
    std::optional<std::int32_t> code;
    std::string message;
    std::optional<Data> data;
};

struct AccountStatus {
    enum class Kind { NotFound, Ready, Incomplete };
    Kind kind = Kind::NotFound;
    std::string access_token;   // Ready
    std::uint32_t status = 0;   // Incomplete
};

// An account code of the cloud: 1000 to 1007.
struct AccountErrorCode {
    std::uint32_t value = 0;
};

struct GithubInfo {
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

template <class F>
void visit_fields(User& r, F&& f) {
    f("id", r.id);
    f("email", r.email);
    f("created_at", r.created_at);
    f("updated_at", r.updated_at);
}
template <class F>
void visit_fields(Data& r, F&& f) {
    f("id", r.id);
    f("email", r.email);
    f("created_at", r.created_at);
}
template <class F>
void visit_fields(SignupResult& r, F&& f) {
    f("code", r.code);
    f("message", r.message);
    f("data", r.data);
}
template <class F>
void visit_fields(GithubInfo& r, F&& f) {
    f("id", r.id);
    f("login", r.login);
    f("name", r.name);
    f("avatar_url", r.avatar_url);
    f("html_url", r.html_url);
    f("email", r.email);
    f("created_at", r.created_at);
    f("updated_at", r.updated_at);
}
template <class F>
void visit_fields(GithubEmail& r, F&& f) {
    f("email", r.email);
    f("primary", r.primary);
    f("verified", r.verified);
    f("visibility", r.visibility);
}
template <class F>
void visit_fields(BrmAuthorization& r, F&& f) {
    f("message", r.message);
    f("user", r.user);
    f("user_email", r.user_email);
    f("user_info", r.user_info);
    f("error_code", r.error_code);
}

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
