#include "framework/store.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "log/log.h"
#include "runtime/runtime.h"
#include "sys/atomic_file.h"

namespace framework {

namespace {
constexpr const char* kTarget = "vorel_framework::store";

nlohmann::ordered_json load_object(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return nlohmann::ordered_json::object();
    std::stringstream ss;
    ss << in.rdbuf();
    auto parsed = nlohmann::ordered_json::parse(ss.str(), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return nlohmann::ordered_json::object();
    return parsed;
}
}  // namespace

Store::Store(std::filesystem::path path)
    : path_(std::move(path)), data_(std::make_unique<nlohmann::ordered_json>(load_object(path_))) {}
Store::~Store() = default;

std::optional<nlohmann::ordered_json> Store::get(const std::string& key) const {
    std::lock_guard lock(mu_);
    auto it = data_->find(key);
    if (it == data_->end()) return std::nullopt;
    return *it;
}

void Store::set(const std::string& key, const nlohmann::ordered_json& value) {
    {
        std::lock_guard lock(mu_);
        (*data_)[key] = value;
    }
    changed();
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

void Store::reload() {
    auto fresh = load_object(path_);
    std::lock_guard lock(mu_);
    *data_ = std::move(fresh);
}

util::Expected<void, std::string> Store::save() {
    // One writer at a time, so an older snapshot never lands after a newer one.
    std::lock_guard writing(save_mu_);
    std::string text;
    std::uint64_t gen;
    {
        std::lock_guard lock(mu_);
        text = data_->dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
        gen = generation_;
    }
    std::error_code ec;
    std::filesystem::create_directories(path_.parent_path(), ec);
    auto written = sys::write_file_atomic(path_, text, 0600);
    if (written) {
        std::lock_guard lock(mu_);
        saved_ = std::max(saved_, gen);
    }
    return written;
}

bool Store::has_unsaved_changes() const {
    std::lock_guard lock(mu_);
    return saved_ != generation_;
}

void Store::changed() {
    std::uint64_t gen;
    {
        std::lock_guard lock(mu_);
        gen = ++generation_;
    }
    std::weak_ptr<Store> weak = weak_from_this();
    runtime::Runtime::instance().after(kAutosaveMs, [weak, gen] {
        auto self = weak.lock();
        if (!self) return;
        {
            std::lock_guard lock(self->mu_);
            if (self->generation_ != gen) return;  // a later change restarts the wait
        }
        // The fsync'd write runs on the blocking pool, never on a worker or the window's thread.
        runtime::Runtime::instance().spawn_blocking([self] {
            if (auto r = self->save(); !r) vlog::error(kTarget, "Failed to save store: {}", r.error());
        });
    });
}

void StoreRegistry::flush() {
    std::vector<std::shared_ptr<Store>> all;
    {
        std::lock_guard lock(mu_);
        for (auto& [path, store] : stores_) all.push_back(store);
    }
    for (auto& store : all)
        if (store->has_unsaved_changes())
            if (auto r = store->save(); !r) vlog::error(kTarget, "Failed to save store: {}", r.error());
}

std::shared_ptr<Store> StoreRegistry::open(const std::filesystem::path& path) {
    std::lock_guard lock(mu_);
    auto& slot = stores_[path];
    if (!slot) slot = std::make_shared<Store>(path);
    return slot;
}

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
