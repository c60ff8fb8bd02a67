/*
 * Converts date-time fields between JSON strings and UTC instants; decoding writes the output only
 * after parsing has succeeded, so a failed read leaves the caller's value as it was.
 */
#include "service/date_time.h"

#include "util/json_decode.h"

namespace service {

std::string DateTime::text() const { return util::format_rfc3339(instant, util::SecondsFormat::AutoSi); }

util::jdec::Status decode_value(const util::jdec::Value& v, DateTime& out) {
    if (v.type() != util::jdec::Type::String)
        return util::unexpected(util::jdec::invalid_type(v, "an RFC 3339 formatted date and time string"));
    auto parsed = util::parse_date_time(v.get_string(), util::DateTimeForm::Lenient);
    if (!parsed) return util::unexpected(v.error(parsed.error()));
    out.instant = *parsed;
    return {};
}

}  // namespace service
