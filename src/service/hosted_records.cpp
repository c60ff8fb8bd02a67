/*
 * Reads the hosted-service records by handing each one to the shared field decoder under its own
 * "struct ..." label, and writes the repository creation request member by member.
 */
#include "service/hosted_records.h"

#include "util/json_decode.h"

namespace service {

using util::jdec::Status;
using util::jdec::Value;

Status decode_value(const Value& v, Repository& out) { return util::jdec::decode_fields(v, "struct Repository", out); }
Status decode_value(const Value& v, Billing& out) { return util::jdec::decode_fields(v, "struct Billing", out); }
Status decode_value(const Value& v, BillingUrl& out) { return util::jdec::decode_fields(v, "struct BillingUrl", out); }
Status decode_value(const Value& v, GitCredential& out) {
    return util::jdec::decode_fields(v, "struct GitCredential", out);
}

void encode_value(util::jenc::Writer& w, const RepositoryCreate& r) {
    w.begin_object();
    w.key("name");
    w.string(r.name);
    w.key("is_private");
    w.boolean(r.is_private);
    // Without a value the key itself is omitted, not written as null; a description that is
    // present but empty is still written.
    if (r.description) {
        w.key("description");
        w.string(*r.description);
    }
    w.end_object();
}

}  // namespace service
