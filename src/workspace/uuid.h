// Entry identifiers (random version-4 UUIDs, lower-case hyphenated) and the test
// whether a legacy folder name reads as a UUID.
#pragma once

#include <string>
#include <string_view>

namespace workspace {

std::string new_uuid_v4();

// True for 32 hex digits, the hyphenated 8-4-4-4-12 form, that form in braces, or
// behind "urn:uuid:"; letters (and the prefix) in either case.
bool reads_as_uuid(std::string_view s);

}  // namespace workspace
