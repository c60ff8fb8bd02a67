/*
 * Finds a member by scanning the list while there are fewer than eight, and through a hash index
 * from then on; an empty index is what marks the scanning stage. Members are only appended, so the
 * positions in the index hold until move_to clears both.
 */
#include "util/ordered_members.h"

#include <functional>

namespace util {
namespace {

using nlohmann::ordered_json;

// Up to this many members a scan is cheaper than an index.
constexpr std::size_t kScanned = 8;
// Positions take the low half of a slot: members of a text of at most 4 GiB fit.
constexpr std::uint64_t kPosition = 0xffffffffu;

std::uint64_t hash_of(std::string_view name) { return std::hash<std::string_view>()(name); }

}  // namespace

std::uint64_t* OrderedMembers::slot_of(std::string_view name, std::uint64_t hash) {
    // The table's size is a power of two, so the mask wraps the probe; a free slot is always left
    // to end the loop.
    const std::size_t mask = slots_.size() - 1;
    const std::uint64_t tag = hash & ~kPosition;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
        const std::uint64_t s = slots_[i];
        if (s == 0 || ((s & ~kPosition) == tag && members_[(s & kPosition) - 1].first == name)) return &slots_[i];
    }
}

void OrderedMembers::grow() {
    // With 8 members 4 * 9 = 36 exceeds 32, so the first index has 64 slots.
    std::size_t size = 32;
    while (size < 4 * (members_.size() + 1)) size *= 2;
    slots_.assign(size, 0);
    for (std::size_t i = 0; i < members_.size(); ++i) {
        const std::uint64_t hash = hash_of(members_[i].first);
        *slot_of(members_[i].first, hash) = (hash & ~kPosition) | (i + 1);
    }
}

ordered_json& OrderedMembers::slot(std::string name) {
    if (slots_.empty()) {
        for (auto& member : members_)
            if (member.first == name) return member.second;
        members_.emplace_back(std::move(name), nullptr);
        if (members_.size() == kScanned) grow();
        return members_.back().second;
    }
    // Growing comes before the lookup because a rebuild would leave the slot pointer dangling.
    if ((members_.size() + 1) * 2 > slots_.size()) grow();
    const std::uint64_t hash = hash_of(name);
    std::uint64_t* s = slot_of(name, hash);
    if (*s != 0) return members_[(*s & kPosition) - 1].second;
    members_.emplace_back(std::move(name), nullptr);
    *s = (hash & ~kPosition) | members_.size();
    return members_.back().second;
}

void OrderedMembers::move_to(ordered_json& object) {
    auto& list = object.get_ref<ordered_json::object_t&>();
    list.reserve(list.size() + members_.size());
    for (auto& [name, value] : members_) list.emplace_back(std::move(name), std::move(value));
    members_.clear();
    slots_.clear();
}

}  // namespace util
