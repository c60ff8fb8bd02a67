/*
 * Keeps the application's settings as one record under the key "setting". Set-up makes sure that a
 * decodable record exists, and the two commands then read it or replace it. Set-up only logs its
 * failures and lets the start continue, while the commands return theirs to the caller.
 */
#include "app/setting.h"

#include <nlohmann/json.hpp>

#include "command/app_dirs.h"
#include "log/log.h"
#include "ssh/key_files.h"

namespace app {

namespace {
constexpr const char* kStoreTarget = "vorel_lib::setup::store";
constexpr const char* kGetTarget = "vorel_lib::setting::command_get_setting";
constexpr const char* kUpdateTarget = "vorel_lib::setting::command_update_setting";

util::jdec::Result<app::StoredSetting> decode_setting(const nlohmann::ordered_json& value) {
    return util::jdec::decode<app::StoredSetting>(util::jdec::Value(value));
}
}  // namespace

void init_stored_setting(command::Services& app) {
    auto dir = command::git_app_data_dir(app);
    if (!dir) {
        vlog::error(kStoreTarget, "Failed to get app data directory: {}", dir.error().display());
        return;
    }
    auto store = app.open_store(*dir / kSettingStore);
    if (!store) {
        vlog::error(kStoreTarget, "Failed to create store: {}", store.error());
        return;
    }
    app::StoredSetting in_effect;
    auto stored = (*store)->get("setting");
    if (!stored) {
        vlog::warn(kStoreTarget, "No stored setting found. Will generate a new one.");
        in_effect = app::new_stored_setting();
        (*store)->set("setting", app::to_json(in_effect));
    } else if (auto decoded = decode_setting(*stored); !decoded) {
        // The unreadable record is replaced as a whole; no field of it is carried over into the
        // new one.
        vlog::warn(kStoreTarget, "Failed to deserialize setting");
        in_effect = app::new_stored_setting();
        (*store)->set("setting", app::to_json(in_effect));
    } else {
        in_effect = *decoded;
    }
    vlog::debug(kStoreTarget, "Stored setting set: {}", app::debug_string(in_effect));
}

util::Expected<app::StoredSetting, command::CommandError> get_setting(command::Services& app) {
    vlog::debug(kGetTarget, "Checking settings...");
    auto dir = command::git_app_data_dir(app);
    if (!dir) return util::unexpected(dir.error());
    // Read afresh on each call and put into the answer only after the record has been decoded.
    auto public_key = ssh::read_ssh_public_key(*dir);
    auto store = app.open_store(kSettingStore);
    if (!store) return util::unexpected(command::CommandError::failed_to_get_store(store.error()));
    auto stored = (*store)->get("setting");
    // A missing record is an error here and no default is made; only init_stored_setting creates
    // one.
    if (!stored) return util::unexpected(command::CommandError::failed_to_get_store("Setting not found"));
    auto decoded = decode_setting(*stored);
    if (!decoded) return util::unexpected(command::CommandError::failed_to_get_store(decoded.error().message));
    // Replaces whatever key the stored record carried, in the answer alone; the store is not
    // written.
    decoded->ssh_key = std::move(public_key);
    return *decoded;
}

// Writes the given record over the old one without merging, so the caller must supply every field
// it wants kept. The answer is that same record, without the key refresh get_setting does.
util::Expected<app::StoredSetting, command::CommandError> update_setting(command::Services& app, app::StoredSetting s) {
    vlog::debug(kUpdateTarget, "Updating setting to: {}", app::debug_string(s));
    auto store = app.open_store(kSettingStore);
    if (!store) return util::unexpected(command::CommandError::failed_to_get_store(store.error()));
    (*store)->set("setting", app::to_json(s));
    return s;
}

}  // namespace app
