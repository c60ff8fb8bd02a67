// Gathers the members of an ordered JSON object in time linear in their number, then
// hands them to the object. A name given twice keeps its first place and takes the
// last value, as the object's own operator[] has it. Filled directly, the object is
// quadratic to build when wide: that operator scans every member for each name, and
// the object's list copies every member, deeply, whenever it grows.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace util {

class OrderedMembers {
public:
    // Where the value of member `name` goes: a new null member at the end, or the
    // member already of that name. It stays where it is until the next call.
    nlohmann::ordered_json& slot(std::string name);

    // Makes the members gathered, in order, the members of `object`, which holds an
    // empty object, and leaves this empty.
    void move_to(nlohmann::ordered_json& object);

private:
    std::uint64_t* slot_of(std::string_view name, std::uint64_t hash);
    void grow();

    // A list of its own, which moves its members as it grows where the object's
    // copies them.
    std::vector<std::pair<std::string, nlohmann::ordered_json>> members_;
    // Once there are a few members, an index of them by name: open addressing, at most
    // half full. A slot holds the member's position + 1 (0 when free) and, above it,
    // the high half of its name's hash, so a probe seldom has to read a name.
    std::vector<std::uint64_t> slots_;
};

}  // namespace util
