// One deployment of a cloud project as the cloud sends it (date-times with "T" and an
// offset) and as the application answers it (UTC, "YYYY-MM-DD HH:MM:SS[.f]").
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "util/json_decode_fwd.h"
#include "util/json_encode.h"
#include "util/record_fields.h"
#include "util/rfc3339.h"

namespace cloud {

// A deployment's date-time: read only in the cloud's form, kept in UTC.
struct DeploymentTime {
    util::Timestamp instant;
    // "2024-05-01 10:35:00.500": a blank, no offset, a fraction of 3, 6 or 9 digits when not zero.
    std::string text() const;
};
util::jdec::Status decode_value(const util::jdec::Value& v, DeploymentTime& out);  // "a string"
inline void encode_value(util::jenc::Writer& w, const DeploymentTime& t) { w.string(t.text()); }

// One of three states, carried as 0, 1 or 2; the record gives them no meaning.
struct DeploymentStatus {
    std::uint8_t value = 0;
};
util::jdec::Status decode_value(const util::jdec::Value& v, DeploymentStatus& out);
inline void encode_value(util::jenc::Writer& w, DeploymentStatus s) { w.number(std::uint64_t{s.value}); }

struct Deployment {
    std::int32_t id = 0;
    std::int32_t project_id = 0;
    std::optional<std::string> frontend_app_id, frontend_app_name;
    std::string commit_hash;
    DeploymentStatus status;
    DeploymentTime created_at, updated_at;
};
VOREL_RECORD_FIELDS(Deployment, id, project_id, frontend_app_id, frontend_app_name, commit_hash, status, created_at,
                    updated_at)
util::jdec::Status decode_value(const util::jdec::Value& v, Deployment& out);

}  // namespace cloud
