/*
 * Reads a deployment from a cloud reply and formats its times for the answer. The record decoder
 * walks the declared fields, and the time and status decoders here check the values of those
 * types, passing a refusal back as a status.
 */
#include "cloud/deployment.h"

#include <fmt/format.h>

#include "util/json_decode.h"

namespace cloud {

using util::jdec::Status;
using util::jdec::Value;

std::string DeploymentTime::text() const {
    std::string t = util::format_rfc3339(instant, util::SecondsFormat::AutoSi);
    // Both edits rely on the formatter's shape: "2024-05-01T10:35:00.500Z" loses its last
    // character, then its T becomes a blank.
    t.pop_back();  // "Z"
    t[t.find('T')] = ' ';
    return t;
}

Status decode_value(const Value& v, DeploymentTime& out) {
    if (v.type() != util::jdec::Type::String) return util::unexpected(util::jdec::invalid_type(v, "a string"));
    auto parsed = util::parse_date_time(v.get_string(), util::DateTimeForm::Cloud);
    if (!parsed) return util::unexpected(v.error(parsed.error()));
    out.instant = *parsed;
    return {};
}

Status decode_value(const Value& v, DeploymentStatus& out) {
    std::uint64_t n = 0;
    // The byte range is checked first, so 300 is refused as no u8, while 3 passes here and is
    // refused below with the list of states.
    if (auto st = util::jdec::decode_unsigned(v, 255, "u8", n); !st) return st;
    if (n > 2) return util::unexpected(v.error(fmt::format("invalid value: {}, expected one of: {}, {}, {}", n, 0, 1, 2)));
    out.value = static_cast<std::uint8_t>(n);
    return {};
}

Status decode_value(const Value& v, Deployment& out) {
    return util::jdec::decode_fields(v, "struct Deployment", out);
}

}  // namespace cloud
