/*
 * Turns parsed JSON values into account records and writes the account status and the account
 * error code back out as JSON. Records with a plain field list go straight to `decode_fields`; the
 * status and the code have rules of their own, because one is a choice between named variants and
 * the other a number with a fixed range. Failures come back as a `Status` that the caller must
 * test before using the record.
 */
#include "service/account_records.h"

#include <algorithm>

#include <fmt/format.h>

#include "util/json_decode.h"

namespace service {

using util::jdec::field;
using util::jdec::Status;
using util::jdec::Value;

Status decode_value(const Value& v, User& out) { return util::jdec::decode_fields(v, "struct User", out); }
Status decode_value(const Value& v, Data& out) { return util::jdec::decode_fields(v, "struct Data", out); }
Status decode_value(const Value& v, SignupResult& out) {
    return util::jdec::decode_fields(v, "struct SignupResult", out);
}

// Takes a variant as a bare string or as an object whose single key names it, so "NotFound",
// {"NotFound": null} and {"Ready": {"access_token": "t"}} are all accepted. `kind` is set before
// the payload is read, so a failed call can leave `out` half changed. Fields of the other variants
// are not cleared.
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
        // Reached only for "Incomplete", since the key was looked up in `names` before the call. A
        // name added to that list needs its own branch above, or it would be read as this one.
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
        // Both names are known but need a payload, so the bare string gets a type error and not
        // the unknown-variant one.
        if (s == "Ready" || s == "Incomplete") return util::unexpected(v.error("invalid type: unit variant, expected struct variant"));
        return util::unexpected(util::jdec::unknown_variant(s, names, v));
    }
    if (v.is_object()) {
        auto members = v.members();
        // Also guards `front()` below, which needs at least one member: {} is refused here, as is
        // an object with two keys.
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
    // The number is read into a local first, so 999 or 1008 fails here with `out` still holding
    // its old value.
    if (n < 1000 || n > 1007)
        return util::unexpected(v.error(fmt::format(
            "invalid value: {}, expected one of: 1000, 1001, 1002, 1003, 1004, 1005, 1006, 1007", n)));
    out.value = n;
    return {};
}

Status decode_value(const Value& v, GithubInfo& out) { return util::jdec::decode_fields(v, "struct GithubInfo", out); }
Status decode_value(const Value& v, GithubEmail& out) {
    return util::jdec::decode_fields(v, "struct GithubEmail", out);
}
Status decode_value(const Value& v, BrmAuthorization& out) {
    return util::jdec::decode_fields(v, "struct BrmAuthorization", out);
}

void encode_value(util::jenc::Writer& w, const AccountErrorCode& c) { w.number(std::uint64_t{c.value}); }

// Mirrors the decoder: NotFound becomes a bare string, while the others become an object in an
// object, such as {"Incomplete": {"status": 3}}. A change of shape has to be made on both sides.
void encode_value(util::jenc::Writer& w, const AccountStatus& s) {
    switch (s.kind) {
        case AccountStatus::Kind::NotFound: w.string("NotFound"); return;
        case AccountStatus::Kind::Ready:
            w.begin_object();
            w.key("Ready");
            w.begin_object();
            w.key("access_token");
            w.string(s.access_token);
            w.end_object();
            w.end_object();
            return;
        case AccountStatus::Kind::Incomplete:
            w.begin_object();
            w.key("Incomplete");
            w.begin_object();
            w.key("status");
            w.number(std::uint64_t{s.status});
            w.end_object();
            w.end_object();
            return;
    }
}

}  // namespace service
