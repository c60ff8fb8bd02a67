// The settings record kept under the key "setting" of the settings store.
// Serialised as {"id", "haptic_feedback", "ssh_key"} in this order, ssh_key null when
// absent; decoded from that object form or from a three-element array.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "command/args.h"
#include "util/json_decode_fwd.h"

namespace app {

struct StoredSetting {
    std::string id;  // a version 4 UUID in canonical form
    bool haptic_feedback = true;
    std::optional<std::string> ssh_key;

    bool operator==(const StoredSetting&) const = default;
};

// A fresh record: new random id, haptic feedback on, no key.
StoredSetting new_stored_setting();

nlohmann::ordered_json to_json(const StoredSetting& s);
std::string to_json_text(const StoredSetting& s);

// The debug rendering log records use:
// StoredSetting { id: "…", haptic_feedback: true, ssh_key: None }
std::string debug_string(const StoredSetting& s);

// Refusals: "missing field `id`", "duplicate field `id`", "invalid type: …, expected
// struct StoredSetting", "invalid length 2, expected struct StoredSetting with 3 elements",
// "invalid length 4, expected fewer elements in array".
util::jdec::Status decode_value(const util::jdec::Value& v, StoredSetting& out);

// The `storedSetting` argument of update_setting.
command::ArgResult<StoredSetting> stored_setting_from_command(const command::CommandArgs& args);

}  // namespace app
