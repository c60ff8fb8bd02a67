#include "workspace/uuid.h"

#include <strings.h>

#include "util/uuid.h"

namespace workspace {

std::string new_uuid_v4() { return util::Uuid::new_v4().to_string(); }

bool reads_as_uuid(std::string_view s) {
    // The shared parser takes the URN prefix in lower case only.
    if (s.size() == 45 && strncasecmp(s.data(), "urn:uuid:", 9) == 0)
        return util::Uuid::parse("urn:uuid:" + std::string(s.substr(9))).has_value();
    return util::Uuid::parse(s).has_value();
}

}  // namespace workspace
