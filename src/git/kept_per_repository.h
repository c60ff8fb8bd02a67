// What a Git read keeps per repository between calls (a parsed index, a history walk):
// a call takes its repository's entry for itself alone and gives it back when done.
// At most `max_entries` stay, and while their summed `weight` passes `max_weight` the
// least recently given back are dropped (the newest always stays).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace git {

// T has a `std::string key` member and a default constructor; Weight maps a T to a size.
template <class T, class Weight>
class KeptPerRepository {
public:
    KeptPerRepository(std::size_t max_entries, std::size_t max_weight, Weight weight)
        : max_entries_(max_entries), max_weight_(max_weight), weight_(weight) {}

    // The entry for `key`, or a new empty one; another call at the same time gets its own.
    std::unique_ptr<T> take(const std::string& key) {
        std::lock_guard lock(mu_);
        for (auto it = kept_.begin(); it != kept_.end(); ++it)
            if (it->item->key == key) {
                auto item = std::move(it->item);
                kept_.erase(it);
                return item;
            }
        auto item = std::make_unique<T>();
        item->key = key;
        return item;
    }

    void give_back(std::unique_ptr<T> item) {
        std::lock_guard lock(mu_);
        const std::uint64_t use = ++uses_;
        for (auto& slot : kept_)
            if (slot.item->key == item->key) {
                slot = {std::move(item), use};
                return;
            }
        kept_.push_back({std::move(item), use});
        auto total = [&] {
            std::size_t n = 0;
            for (const auto& slot : kept_) n += weight_(*slot.item);
            return n;
        };
        while (kept_.size() > max_entries_ || (kept_.size() > 1 && total() > max_weight_)) {
            auto oldest = std::min_element(kept_.begin(), kept_.end(),
                                           [](const auto& a, const auto& b) { return a.last_use < b.last_use; });
            kept_.erase(oldest);
        }
    }

    // Drops every kept entry (those taken now are given back as usual).
    void clear() {
        std::lock_guard lock(mu_);
        kept_.clear();
    }

private:
    struct Slot {
        std::unique_ptr<T> item;
        std::uint64_t last_use = 0;
    };
    std::mutex mu_;
    std::vector<Slot> kept_;
    std::uint64_t uses_ = 0;
    std::size_t max_entries_, max_weight_;
    Weight weight_;
};

}  // namespace git
