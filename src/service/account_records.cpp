#include "service/account_records.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "util/json_text.h"

namespace service {

using util::jdec::field;
using util::jdec::Status;
using util::jdec::Value;

Status decode_value(const Value& v, User& out) {
    return util::jdec::decode_record(v, "struct User",
                                     {field("id", out.id), field("email", out.email),
                                      field("created_at", out.created_at), field("updated_at", out.updated_at)});
}

Status decode_value(const Value& v, Data& out) {
    return util::jdec::decode_record(
        v, "struct Data", {field("id", out.id), field("email", out.email), field("created_at", out.created_at)});
}

Status decode_value(const Value& v, SignupResult& out) {
    return util::jdec::decode_record(
        v, "struct SignupResult", {field("code", out.code), field("message", out.message), field("data", out.data)});
}

Status decode_value(const Value& v, AccountStatus& out) {
    static const std::vector<std::string_view> names = {"NotFound", "Ready", "Incomplete"};
    auto body = [&](std::string_view name, const Value& inner) -> Status {
        if (name == "NotFound") {
            if (!inner.is_null()) return util::unexpected(util::jdec::invalid_type(inner, "unit variant"));
            out.kind = AccountStatus::Kind::NotFound;
            return {};
        }
        if (name == "Ready") {
            out.kind = AccountStatus::Kind::Ready;
            return util::jdec::decode_record(inner, "struct variant AccountStatus::Ready",
                                             {field("access_token", out.access_token)});
        }
        out.kind = AccountStatus::Kind::Incomplete;
        return util::jdec::decode_record(inner, "struct variant AccountStatus::Incomplete",
                                         {field("status", out.status)});
    };
    if (v.type() == util::jdec::Type::String) {
        auto s = v.get_string();
        if (s == "NotFound") {
            out.kind = AccountStatus::Kind::NotFound;
            return {};
        }
        if (s == "Ready" || s == "Incomplete") return util::unexpected(v.error("invalid type: unit variant, expected struct variant"));
        return util::unexpected(util::jdec::unknown_variant(s, names, v));
    }
    if (v.is_object()) {
        auto members = v.members();
        if (members.size() != 1) return util::unexpected(util::jdec::invalid_value(v, "map with a single key"));
        const auto& m = members.front();
        if (std::find(names.begin(), names.end(), m.key) == names.end())
            return util::unexpected(util::jdec::unknown_variant(m.key, names, v));
        return body(m.key, m.value);
    }
    return util::unexpected(util::jdec::invalid_type(v, "string or map"));
}

Status decode_value(const Value& v, AccountErrorCode& out) {
    std::uint32_t n = 0;
    if (auto st = util::jdec::decode_value(v, n); !st) return st;
    if (n < 1000 || n > 1007)
        return util::unexpected(v.error(fmt::format(
            "invalid value: {}, expected one of: 1000, 1001, 1002, 1003, 1004, 1005, 1006, 1007", n)));
    out.value = n;
    return {};
}

Status decode_value(const Value& v, GithubInfo& out) {
    return util::jdec::decode_record(
        v, "struct GithubInfo",
        {field("id", out.id), field("login", out.login), field("name", out.name), field("avatar_url", out.avatar_url),
         field("html_url", out.html_url), field("email", out.email), field("created_at", out.created_at),
         field("updated_at", out.updated_at)});
}

Status decode_value(const Value& v, GithubEmail& out) {
    return util::jdec::decode_record(v, "struct GithubEmail",
                                     {field("email", out.email), field("primary", out.primary),
                                      field("verified", out.verified), field("visibility", out.visibility)});
}

Status decode_value(const Value& v, BrmAuthorization& out) {
    return util::jdec::decode_record(
        v, "struct BrmAuthorization",
        {field("message", out.message), field("user", out.user), field("user_email", out.user_email),
         field("user_info", out.user_info), field("error_code", out.error_code)});
}

std::string to_json(const User& u) {
    nlohmann::ordered_json j;
    j["id"] = u.id;
    j["email"] = u.email;
    j["created_at"] = u.created_at.text();
    j["updated_at"] = u.updated_at.text();
    return util::json_text(j);
}

std::string to_json(const SignupResult& r) {
    nlohmann::ordered_json j;
    j["code"] = r.code ? nlohmann::ordered_json(*r.code) : nlohmann::ordered_json(nullptr);
    j["message"] = r.message;
    if (r.data) {
        nlohmann::ordered_json d;
        d["id"] = r.data->id;
        d["email"] = r.data->email;
        d["created_at"] = r.data->created_at;
        j["data"] = std::move(d);
    } else {
        j["data"] = nullptr;
    }
    return util::json_text(j);
}

std::string to_json(const AccountStatus& s) {
    switch (s.kind) {
        case AccountStatus::Kind::NotFound: return "\"NotFound\"";
        case AccountStatus::Kind::Ready: {
            nlohmann::ordered_json j;
            j["Ready"]["access_token"] = s.access_token;
            return util::json_text(j);
        }
        case AccountStatus::Kind::Incomplete: {
            nlohmann::ordered_json j;
            j["Incomplete"]["status"] = s.status;
            return util::json_text(j);
        }
    }
    return "null";
}

}  // namespace service
