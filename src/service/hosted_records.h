// The product service's records of hosted repositories, billing and the Git
// credential, read from replies (objects or arrays of their fields) and written.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "service/date_time.h"
#include "util/json_decode.h"
#include "util/json_encode.h"
#include "util/record_fields.h"

namespace service {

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

struct RepositoryCreate {
    std::string name;
    bool is_private = false;
    std::optional<std::string> description;  // left out when none
};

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

template <class F>
void visit_fields(Repository& r, F&& f) {
    f("id", r.id);
    f("name", r.name);
    f("full_name", r.full_name);
    f("description", r.description);
    f("default_branch", r.default_branch);
    f("kind", r.kind);
    f("is_private", r.is_private);
    f("stars_count", r.stars_count);
    f("initialized", r.initialized);
    f("updated_at", r.updated_at);
    f("web_url", r.web_url);
    f("clone_url", r.clone_url);
}
template <class F>
void visit_fields(Billing& r, F&& f) {
    f("plan", r.plan);
    f("status", r.status);
    f("entitled_to_cloud", r.entitled_to_cloud);
    f("cloud_requests_used", r.cloud_requests_used);
    f("cloud_allowance", r.cloud_allowance);
    f("current_period_end", r.current_period_end);
}
template <class F>
void visit_fields(BillingUrl& r, F&& f) {
    f("url", r.url);
}
template <class F>
void visit_fields(GitCredential& r, F&& f) {
    f("git_token", r.git_token);
    f("username", r.username);
    f("expires_at", r.expires_at);
}

util::jdec::Status decode_value(const util::jdec::Value& v, Repository& out);
util::jdec::Status decode_value(const util::jdec::Value& v, Billing& out);
util::jdec::Status decode_value(const util::jdec::Value& v, BillingUrl& out);
util::jdec::Status decode_value(const util::jdec::Value& v, GitCredential& out);

// `description` is left out when none.
void encode_value(util::jenc::Writer& w, const RepositoryCreate& r);


}  // namespace service
