/*
 * Converts the settings record to JSON, to log text and back from decoded JSON. The JSON text is
 * made from to_json, so the key order is fixed in that one place.
 */
#include "app/stored_setting.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "util/debug_quoted.h"
#include "util/json_decode.h"
#include "util/json_text.h"
#include "util/uuid.h"

namespace app {

// The braces fill the members by position (id, haptic_feedback, ssh_key), so this line must change
// along with the struct's field order.
StoredSetting new_stored_setting() { return StoredSetting{util::Uuid::new_v4().to_string(), true, std::nullopt}; }

nlohmann::ordered_json to_json(const StoredSetting& s) {
    nlohmann::ordered_json j;
    j["id"] = s.id;
    j["haptic_feedback"] = s.haptic_feedback;
    // An absent key is written as null rather than left out, so the object has its three keys in
    // either case. Both branches are wrapped because the conditional needs one common type.
    j["ssh_key"] = s.ssh_key ? nlohmann::ordered_json(*s.ssh_key) : nlohmann::ordered_json(nullptr);
    return j;
}

std::string to_json_text(const StoredSetting& s) {
    return util::json_text(to_json(s));
}

std::string debug_string(const StoredSetting& s) {
    return fmt::format("StoredSetting {{ id: {}, haptic_feedback: {}, ssh_key: {} }}", util::debug_quoted(s.id),
                       s.haptic_feedback, s.ssh_key ? fmt::format("Some({})", util::debug_quoted(*s.ssh_key)) : "None");
}

util::jdec::Status decode_value(const util::jdec::Value& v, StoredSetting& out) {
    using util::jdec::field;
    return util::jdec::decode_record(v, "struct StoredSetting",
                                     {
                                         field("id", out.id),
                                         field("haptic_feedback", out.haptic_feedback),
                                         field("ssh_key", out.ssh_key),
                                     });
}

command::ArgResult<StoredSetting> stored_setting_from_command(const command::CommandArgs& args) {
    return args.get<StoredSetting>("storedSetting");
}

}  // namespace app
