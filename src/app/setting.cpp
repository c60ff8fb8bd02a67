#include "app/setting.h"

#include <nlohmann/json.hpp>

#include "app/app_dirs.h"
#include "framework/app.h"
#include "log/log.h"
#include "ssh/key_files.h"

namespace app {

namespace {
constexpr const char* kStoreTarget = "vorel_lib::setup::store";
constexpr const char* kGetTarget = "vorel_lib::setting::command_get_setting";
constexpr const char* kUpdateTarget = "vorel_lib::setting::command_update_setting";

util::jdec::Result<shell::StoredSetting> decode_setting(const nlohmann::json& value) {
    return util::jdec::decode<shell::StoredSetting>(util::jdec::Value(value));
}
}  // namespace

void init_stored_setting(framework::App& app) {
    auto dir = git_app_data_dir(app);
    if (!dir) {
        vlog::error(kStoreTarget, "Failed to get app data directory: {}", dir.error().display());
        return;
    }
    auto store = app.store(*dir / kSettingStore);
    if (!store) {
        vlog::error(kStoreTarget, "Failed to create store: {}", store.error());
        return;
    }
    shell::StoredSetting in_effect;
    auto stored = (*store)->get("setting");
    if (!stored) {
        vlog::warn(kStoreTarget, "No stored setting found. Will generate a new one.");
        in_effect = shell::new_stored_setting();
        (*store)->set("setting", nlohmann::json(shell::to_json(in_effect)));
    } else if (auto decoded = decode_setting(*stored); !decoded) {
        vlog::warn(kStoreTarget, "Failed to deserialize setting");
        in_effect = shell::new_stored_setting();
        (*store)->set("setting", nlohmann::json(shell::to_json(in_effect)));
    } else {
        in_effect = *decoded;
    }
    vlog::debug(kStoreTarget, "Stored setting set: {}", shell::debug_string(in_effect));
}

util::Expected<shell::StoredSetting, shell::CommandError> get_setting(framework::App& app) {
    vlog::debug(kGetTarget, "Checking settings...");
    auto dir = git_app_data_dir(app);
    if (!dir) return util::unexpected(dir.error());
    auto public_key = ssh::read_ssh_public_key(*dir);
    auto store = app.store(kSettingStore);
    if (!store) return util::unexpected(shell::CommandError::failed_to_get_store(store.error()));
    auto stored = (*store)->get("setting");
    if (!stored) return util::unexpected(shell::CommandError::failed_to_get_store("Setting not found"));
    auto decoded = decode_setting(*stored);
    if (!decoded) return util::unexpected(shell::CommandError::failed_to_get_store(decoded.error().message));
    decoded->ssh_key = std::move(public_key);
    return *decoded;
}

util::Expected<shell::StoredSetting, shell::CommandError> update_setting(framework::App& app, shell::StoredSetting s) {
    vlog::debug(kUpdateTarget, "Updating setting to: {}", shell::debug_string(s));
    auto store = app.store(kSettingStore);
    if (!store) return util::unexpected(shell::CommandError::failed_to_get_store(store.error()));
    (*store)->set("setting", nlohmann::json(shell::to_json(s)));
    return s;
}

}  // namespace app
