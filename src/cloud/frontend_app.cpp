/*
 * Decodes a front-end app from a cloud reply, with a range check for its kind and a per-field rule
 * for missing values.
 */
#include "cloud/frontend_app.h"

#include <fmt/format.h>

#include "util/json_decode.h"

namespace cloud {

using util::jdec::Status;
using util::jdec::Value;

Status decode_value(const Value& v, AppType& out) {
    std::uint64_t n = 0;
    if (auto st = util::jdec::decode_unsigned(v, 255, "u8", n); !st) return st;
    if (n > 1) return util::unexpected(v.error(fmt::format("invalid value: {}, expected {} or {}", n, 0, 1)));
    out.value = static_cast<std::uint8_t>(n);
    return {};
}

util::jdec::FieldMode field_mode(const FrontendApp&, std::string_view name) {
    return name == "deployment_method" || name == "project_ids" ? util::jdec::FieldMode::Keep
                                                                : util::jdec::FieldMode::Plain;
}

Status decode_value(const Value& v, FrontendApp& out) {
    // Keep fields retain what the record already holds when they are missing, so a reused record
    // must first return to its declared defaults.
    out = FrontendApp{};
    return util::jdec::decode_fields(v, "struct FrontendApp", out);
}

}  // namespace cloud
