/*
 * Passes identifier creation and the UUID test on to util::Uuid.
 */
#include "workspace/uuid.h"

#include "util/uuid.h"

namespace workspace {

std::string new_uuid_v4() { return util::Uuid::new_v4().to_string(); }

bool reads_as_uuid(std::string_view s) { return util::Uuid::parse(s).has_value(); }

}  // namespace workspace
