// The product service's records of hosted repositories, billing and the Git
// credential, read from replies (objects or arrays of their fields) and written.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "service/date_time.h"
#include "util/json_decode_fwd.h"
#include "util/json_encode.h"
#include "util/record_fields.h"

namespace service {

// The optionals keep an absent description or kind apart from an empty text, so check for a value
// before using either.
struct Repository {
    std::int64_t id = 0;
    std::string name, full_name;
    std::optional<std::string> description;
    std::string default_branch;
    std::optional<std::string> kind;
    bool is_private = false;
    std::int64_t stars_count = 0;
    bool initialized = false;
    DateTime updated_at;
    std::string web_url, clone_url;
};

// is_private starts as false and is written out in either case, so a caller wanting a private
// repository must set it. The record is only encoded here and has no field list below.
struct RepositoryCreate {
    std::string name;
    bool is_private = false;
    std::optional<std::string> description;  // left out when none
};

// The defaults mean no entitlement and no allowance, so a record that was never filled grants
// nothing.
struct Billing {
    std::string plan, status;
    bool entitled_to_cloud = false;
    std::int64_t cloud_requests_used = 0;
    std::int64_t cloud_allowance = 0;
    std::optional<DateTime> current_period_end;
};

struct BillingUrl {
    std::string url;
};

struct GitCredential {
    std::string git_token, username;
    DateTime expires_at;
};

// These lists are kept by hand beside the structs: a new member must be added here too, under its
// exact name. Keep the order of declaration, since a reply may be an array, which carries no
// names.
VOREL_RECORD_FIELDS(Repository, id, name, full_name, description, default_branch, kind, is_private, stars_count,
                    initialized, updated_at, web_url, clone_url)
VOREL_RECORD_FIELDS(Billing, plan, status, entitled_to_cloud, cloud_requests_used, cloud_allowance, current_period_end)
VOREL_RECORD_FIELDS(BillingUrl, url)
VOREL_RECORD_FIELDS(GitCredential, git_token, username, expires_at)

util::jdec::Status decode_value(const util::jdec::Value& v, Repository& out);
util::jdec::Status decode_value(const util::jdec::Value& v, Billing& out);
util::jdec::Status decode_value(const util::jdec::Value& v, BillingUrl& out);
util::jdec::Status decode_value(const util::jdec::Value& v, GitCredential& out);

// `description` is left out when none.
void encode_value(util::jenc::Writer& w, const RepositoryCreate& r);


}  // namespace service
