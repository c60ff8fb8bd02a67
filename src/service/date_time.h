// A date-time field of the service records: read from RFC 3339 text with any
// offset (or the word UTC), held in UTC, written ending in "Z" with a fraction only when non-zero.
#pragma once

#include <string>

#include "util/json_decode_fwd.h"
#include "util/json_encode.h"
#include "util/rfc3339.h"

namespace service {

struct DateTime {
    util::Timestamp instant;
    std::string text() const;
    bool operator==(const DateTime&) const = default;
};

util::jdec::Status decode_value(const util::jdec::Value& v, DateTime& out);
inline void encode_value(util::jenc::Writer& w, const DateTime& d) { w.string(d.text()); }

}  // namespace service
