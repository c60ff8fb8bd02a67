/*
 * Holds each store's JSON object in memory behind a mutex and writes it back to its file in the
 * background. set, remove and clear edit the object under mu_, then changed() raises generation_
 * and starts a timer; when the newest change's timer fires, a blocking task calls save_changes(),
 * and write() takes a text snapshot and records in saved_ which generation the file holds.
 * StoreRegistry keeps one Store per path and gives out ids for them. Where both locks are needed,
 * save_mu_ is taken before mu_.
 */
#include "framework/store.h"

#include <algorithm>
#include <new>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "log/log.h"
#include "runtime/runtime.h"
#include "sys/atomic_file.h"
#include "util/json_bounded.h"
#include "util/json_text.h"
#include "util/limits.h"

namespace framework {

namespace {
constexpr const char* kStoreTarget = "vorel_framework::store";

// Must use the same dump arguments as store_text. The comma and newline are counted for the last
// member too: for a store of just "a": 1 the sum in set_checked is 4 + 3 + 1 + 6 = 14, while the
// text has 12 bytes, so the check errs high by two.
std::size_t member_text_size(const std::string& key, const nlohmann::ordered_json& value) {
    // "  " key ": " value ",\n"
    return util::json_string(key).size() + value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).size() +
           6;
}
}  // namespace

Store::Store(std::filesystem::path path)
    : path_(std::move(path)), data_(std::make_unique<nlohmann::ordered_json>(load_store_file(path_))) {}
// Defined here because the header only forward-declares the JSON type, and unique_ptr needs the
// complete type to delete it.
Store::~Store() = default;

std::optional<nlohmann::ordered_json> Store::get(const std::string& key) const {
    std::lock_guard lock(mu_);
    auto it = data_->find(key);
    if (it == data_->end()) return std::nullopt;
    return *it;
}

void Store::set(const std::string& key, const nlohmann::ordered_json& value) {
    if (auto r = set_checked(key, value); !r) vlog::error(kStoreTarget, "Refused to store `{}`: {}", key, r.error());
}

util::Expected<void, std::string> Store::set_checked(const std::string& key, const nlohmann::ordered_json& value) {
    if (util::nesting_depth(value) > kMaxDepth)
        return util::unexpected(fmt::format("the value nests deeper than {} levels and cannot be stored", kMaxDepth));
    {
        std::lock_guard lock(mu_);
        std::size_t total = 4 + member_text_size(key, value);
        for (auto it = data_->begin(); it != data_->end(); ++it)
            if (it.key() != key) total += member_text_size(it.key(), it.value());
        if (total > util::limits::store_max_bytes())
            return util::unexpected(fmt::format("the store would grow beyond its limit of {} bytes",
                                                util::limits::store_max_bytes()));
        (*data_)[key] = value;
    }
    // Called after the block has released mu_: changed() locks it again, and std::mutex is not
    // recursive.
    changed();
    return {};
}

bool Store::remove(const std::string& key) {
    bool existed;
    {
        std::lock_guard lock(mu_);
        existed = data_->erase(key) > 0;
    }
    if (existed) changed();
    return existed;
}

bool Store::has(const std::string& key) const {
    std::lock_guard lock(mu_);
    return data_->contains(key);
}

std::vector<std::string> Store::keys() const {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (auto it = data_->begin(); it != data_->end(); ++it) out.push_back(it.key());
    return out;
}

nlohmann::ordered_json Store::entries() const {
    std::lock_guard lock(mu_);
    return *data_;
}

void Store::clear() {
    {
        std::lock_guard lock(mu_);
        *data_ = nlohmann::ordered_json::object();
    }
    changed();
}

// Reads the file before taking mu_, so other callers do not wait on the disk. It leaves
// generation_ alone, so no autosave follows.
void Store::reload() {
    auto fresh = load_store_file(path_);
    std::lock_guard lock(mu_);
    *data_ = std::move(fresh);
}

util::Expected<void, std::string> Store::save() { return write(false); }

util::Expected<void, std::string> Store::save_changes() { return write(true); }

util::Expected<void, std::string> Store::write(bool only_changes) {
    try {
        // One writer at a time, so an older snapshot never lands after a newer one.
        std::lock_guard writing(save_mu_);
        std::string text;
        std::uint64_t gen;
        {
            std::lock_guard lock(mu_);
            if (only_changes && saved_ >= generation_) return {};
            text = store_text(*data_);
            // Taken under the same lock as the text, so the two match. If change 6 arrives while
            // generation 5 is being written, saved_ becomes 5 and has_unsaved_changes() still
            // answers true.
            gen = generation_;
        }
        // A file the reader would refuse is never written: the old one stays.
        if (text.size() > util::limits::store_max_bytes())
            return util::unexpected(fmt::format("{} would be {} bytes, beyond the store limit of {} bytes",
                                                path_.string(), text.size(), util::limits::store_max_bytes()));
        std::error_code ec;
        std::filesystem::create_directories(path_.parent_path(), ec);
        // Stores may hold secrets: private whatever mode an older file had.
        auto written = sys::write_file_atomic(path_, text, 0600, true);
        if (written) {
            std::lock_guard lock(mu_);
            saved_ = std::max(saved_, gen);
        }
        return written;
    } catch (const std::bad_alloc&) {
        return util::unexpected(fmt::format("{}: out of memory while saving", path_.string()));
    } catch (const std::exception& e) {
        return util::unexpected(fmt::format("{}: {}", path_.string(), e.what()));
    }
}

bool Store::has_unsaved_changes() const {
    std::lock_guard lock(mu_);
    return saved_ != generation_;
}

// Each change starts its own timer, and only the newest one saves: changes at 0 and 60 ms get
// generations 1 and 2, the timer at 100 ms finds 2 and stops, and the one at 160 ms saves both.
// The caller must not hold mu_.
void Store::changed() {
    std::uint64_t gen;
    {
        std::lock_guard lock(mu_);
        gen = ++generation_;
    }
    // A weak pointer keeps a pending timer from prolonging the store's life; the blocking task
    // below holds a strong one until its write ends.
    std::weak_ptr<Store> weak = weak_from_this();
    runtime::Runtime::instance().after(kAutosaveMs, [weak, gen] {
        auto self = weak.lock();
        if (!self) return;
        {
            std::lock_guard lock(self->mu_);
            if (self->generation_ != gen) return;  // a later change restarts the wait
            // Already saved by an explicit save (the account store saves at once): writing
            // the same bytes again would only race with whoever owns the folder now.
            if (self->saved_ >= gen) return;
        }
        // The fsync'd write runs on the blocking pool, never on a worker or the window's thread.
        runtime::Runtime::instance().spawn_blocking([self] {
            if (auto r = self->save_changes(); !r) vlog::error(kStoreTarget, "Failed to save store: {}", r.error());
        });
    });
}

void StoreRegistry::flush() {
    std::vector<std::shared_ptr<Store>> all;
    {
        // Only the pointers are copied under the lock, so open() and the lookups do not wait for
        // the disk writes.
        std::lock_guard lock(mu_);
        for (auto& [path, store] : stores_) all.push_back(store);
    }
    for (auto& store : all)
        if (auto r = store->save_changes(); !r) vlog::error(kStoreTarget, "Failed to save store: {}", r.error());
}

// The load runs with the lock held, so two callers opening one path at once get the same Store.
// Paths are compared as spelled: a/b and a/./b would be two stores.
std::shared_ptr<Store> StoreRegistry::open(const std::filesystem::path& path) {
    std::lock_guard lock(mu_);
    auto& slot = stores_[path];
    if (!slot) slot = std::make_shared<Store>(path);
    return slot;
}

// A store added twice keeps its first id; ids start at 1, and the map entry keeps the store alive.
std::uint32_t StoreRegistry::add_resource(std::shared_ptr<Store> store) {
    std::lock_guard lock(mu_);
    for (auto& [rid, s] : resources_)
        if (s == store) return rid;
    auto rid = next_rid_++;
    resources_[rid] = std::move(store);
    return rid;
}

std::shared_ptr<Store> StoreRegistry::resource(std::uint32_t rid) {
    std::lock_guard lock(mu_);
    auto it = resources_.find(rid);
    return it == resources_.end() ? nullptr : it->second;
}

std::optional<std::uint32_t> StoreRegistry::resource_for(const std::filesystem::path& path) {
    std::lock_guard lock(mu_);
    for (auto& [rid, s] : resources_)
        if (s->path() == path) return rid;
    return std::nullopt;
}

}  // namespace framework
