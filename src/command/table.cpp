/*
 * Finds commands by name, joins tables and wraps a call's payload as arguments.
 */
#include "command/table.h"

#include <nlohmann/json.hpp>

namespace command {

namespace detail {
CommandArgs make_args(const std::string& name, const nlohmann::ordered_json* payload, bool bytes_payload) {
    // Static because the arguments only borrow their payload.
    static const nlohmann::ordered_json kNull;
    if (bytes_payload) return CommandArgs::bytes_payload(name);
    return CommandArgs(name, util::jdec::Value(payload ? *payload : kNull));
}
}  // namespace detail

const Entry* Table::find(std::string_view name) const {
    for (const auto& e : entries_)
        if (e.name == name) return &e;
    return nullptr;
}

// Moves the entries, so references into `other` end here. For duplicate names, find returns the
// earlier entry.
void Table::merge(Table&& other) {
    for (auto& e : other.entries_) entries_.push_back(std::move(e));
    other.entries_.clear();
}

}  // namespace command
