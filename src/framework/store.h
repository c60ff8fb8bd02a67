// Key-value stores: one JSON object per file, one in-memory store per file for the
// whole run, shared by the back end and the page, saved 100 ms after the last change.
// The file form and its reading are in framework/store_file.h. Files are written
// 0600, atomically, and never larger than the store limit (util/limits.h), and no
// value nests deeper than the reader takes, so what is saved can always be loaded.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "command/services.h"
#include "framework/store_file.h"
#include "util/expected.h"

namespace framework {

// Values keep their members in the order they were given, so records stored here
// keep the member order their writers fix.
class Store : public command::KeyValueStore, public std::enable_shared_from_this<Store> {
public:
    explicit Store(std::filesystem::path path);
    ~Store() override;

    const std::filesystem::path& path() const { return path_; }
    std::optional<nlohmann::ordered_json> get(const std::string& key) const override;
    static constexpr std::size_t kMaxDepth = kStoreMaxDepth;
    // As set_checked; a refusal is logged (in-process callers store small values).
    void set(const std::string& key, const nlohmann::ordered_json& value) override;
    // Refuses (with a sentence) a value that the store could not save and load again:
    // nested too deeply, or making the file larger than the store limit.
    util::Expected<void, std::string> set_checked(const std::string& key, const nlohmann::ordered_json& value);
    bool remove(const std::string& key) override;
    bool has(const std::string& key) const;
    std::vector<std::string> keys() const;
    nlohmann::ordered_json entries() const;  // the whole object
    void clear();
    void reload();
    // Never throws: a failure (including running out of memory) is the error text.
    util::Expected<void, std::string> save() override;
    // As save, but writes nothing when the file already holds the last change. This is
    // decided once it is this writer's turn, so an autosave that waited behind an
    // explicit save of the same change does not write the file a second time.
    util::Expected<void, std::string> save_changes();
    // Changed since the last successful save.
    bool has_unsaved_changes() const;

    static constexpr unsigned kAutosaveMs = 100;

private:
    void changed();
    util::Expected<void, std::string> write(bool only_changes);
    std::filesystem::path path_;
    mutable std::mutex mu_;
    std::unique_ptr<nlohmann::ordered_json> data_;
    std::uint64_t generation_ = 0;
    std::uint64_t saved_ = 0;  // the generation the file holds
    std::mutex save_mu_;
};

class StoreRegistry {
public:
    // The one store for `path` (absolute), loading it on first use.
    std::shared_ptr<Store> open(const std::filesystem::path& path);
    // Resource ids for the page.
    std::uint32_t add_resource(std::shared_ptr<Store> store);
    std::shared_ptr<Store> resource(std::uint32_t rid);
    std::optional<std::uint32_t> resource_for(const std::filesystem::path& path);
    // Saves every store with unsaved changes (when the main loop ends).
    void flush();

private:
    std::mutex mu_;
    std::map<std::filesystem::path, std::shared_ptr<Store>> stores_;
    std::map<std::uint32_t, std::shared_ptr<Store>> resources_;
    std::uint32_t next_rid_ = 1;
};

}  // namespace framework
