#include "service/hosted_records.h"

#include <nlohmann/json.hpp>

#include "util/json_text.h"

namespace service {

using util::jdec::field;
using util::jdec::Status;
using util::jdec::Value;

namespace {
nlohmann::ordered_json opt(const std::optional<std::string>& s) {
    return s ? nlohmann::ordered_json(*s) : nlohmann::ordered_json(nullptr);
}
}  // namespace

Status decode_value(const Value& v, Repository& out) {
    return util::jdec::decode_record(
        v, "struct Repository",
        {field("id", out.id), field("name", out.name), field("full_name", out.full_name),
         field("description", out.description), field("default_branch", out.default_branch), field("kind", out.kind),
         field("is_private", out.is_private), field("stars_count", out.stars_count),
         field("initialized", out.initialized), field("updated_at", out.updated_at), field("web_url", out.web_url),
         field("clone_url", out.clone_url)});
}

Status decode_value(const Value& v, Billing& out) {
    return util::jdec::decode_record(
        v, "struct Billing",
        {field("plan", out.plan), field("status", out.status), field("entitled_to_cloud", out.entitled_to_cloud),
         field("cloud_requests_used", out.cloud_requests_used), field("cloud_allowance", out.cloud_allowance),
         field("current_period_end", out.current_period_end)});
}

Status decode_value(const Value& v, BillingUrl& out) {
    return util::jdec::decode_record(v, "struct BillingUrl", {field("url", out.url)});
}

Status decode_value(const Value& v, GitCredential& out) {
    return util::jdec::decode_record(
        v, "struct GitCredential",
        {field("git_token", out.git_token), field("username", out.username), field("expires_at", out.expires_at)});
}

nlohmann::ordered_json to_json_value(const Repository& r) {
    nlohmann::ordered_json j;
    j["id"] = r.id;
    j["name"] = r.name;
    j["full_name"] = r.full_name;
    j["description"] = opt(r.description);
    j["default_branch"] = r.default_branch;
    j["kind"] = opt(r.kind);
    j["is_private"] = r.is_private;
    j["stars_count"] = r.stars_count;
    j["initialized"] = r.initialized;
    j["updated_at"] = r.updated_at.text();
    j["web_url"] = r.web_url;
    j["clone_url"] = r.clone_url;
    return j;
}

std::string to_json(const Repository& r) { return util::json_text(to_json_value(r)); }

std::string to_json(const RepositoryCreate& r) {
    nlohmann::ordered_json j;
    j["name"] = r.name;
    j["is_private"] = r.is_private;
    if (r.description) j["description"] = *r.description;
    return util::json_text(j);
}

std::string to_json(const Billing& b) {
    nlohmann::ordered_json j;
    j["plan"] = b.plan;
    j["status"] = b.status;
    j["entitled_to_cloud"] = b.entitled_to_cloud;
    j["cloud_requests_used"] = b.cloud_requests_used;
    j["cloud_allowance"] = b.cloud_allowance;
    j["current_period_end"] =
        b.current_period_end ? nlohmann::ordered_json(b.current_period_end->text()) : nlohmann::ordered_json(nullptr);
    return util::json_text(j);
}

}  // namespace service
