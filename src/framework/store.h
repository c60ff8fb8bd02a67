// Key-value stores: one JSON object per file, one in-memory store per file for the
// whole run, shared by the back end and the page, saved 100 ms after the last change.
// A missing, malformed, oversized or non-regular file gives an empty store; the file
// is opened without following a link at its own name and never blocks (a FIFO reads
// as unreadable). Files are written 0600, atomically, and never larger than the
// store limit (util/limits.h), so what is saved can always be loaded again.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "util/expected.h"

namespace framework {

class Store : public std::enable_shared_from_this<Store> {
public:
    explicit Store(std::filesystem::path path);
    ~Store();

    // Values nest at most this deep, as in the file reader.
    static constexpr std::size_t kMaxDepth = 127;

    const std::filesystem::path& path() const { return path_; }
    std::optional<nlohmann::json> get(const std::string& key) const;
    void set(const std::string& key, const nlohmann::json& value);
    // Refuses (with a sentence) a value that the store could not save and load again:
    // nested too deeply, or making the file larger than the store limit.
    util::Expected<void, std::string> set_checked(const std::string& key, const nlohmann::json& value);
    bool remove(const std::string& key);
    bool has(const std::string& key) const;
    std::vector<std::string> keys() const;
    nlohmann::json entries() const;  // the whole object
    void clear();
    void reload();
    // Never throws: a failure (including running out of memory) is the error text.
    util::Expected<void, std::string> save();

    static constexpr unsigned kAutosaveMs = 100;

private:
    void changed();
    std::filesystem::path path_;
    mutable std::mutex mu_;
    std::unique_ptr<nlohmann::ordered_json> data_;
    std::uint64_t generation_ = 0;
};

// The file text of a store: one member per line, each value compact, so the size is
// linear in the content however deep a value nests.
std::string store_text(const nlohmann::ordered_json& object);
// The object a store file holds; empty for anything unreadable (see above).
nlohmann::ordered_json load_store_file(const std::filesystem::path& path);

class StoreRegistry {
public:
    // The one store for `path` (absolute), loading it on first use.
    std::shared_ptr<Store> open(const std::filesystem::path& path);
    // Resource ids for the page.
    std::uint32_t add_resource(std::shared_ptr<Store> store);
    std::shared_ptr<Store> resource(std::uint32_t rid);
    std::optional<std::uint32_t> resource_for(const std::filesystem::path& path);

private:
    std::mutex mu_;
    std::map<std::filesystem::path, std::shared_ptr<Store>> stores_;
    std::map<std::uint32_t, std::shared_ptr<Store>> resources_;
    std::uint32_t next_rid_ = 1;
};

}  // namespace framework
