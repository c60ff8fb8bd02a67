// JSON values of the workspace records, shared by the answer encoders of this library.
// Includes nlohmann: keep it out of widely included headers.
#pragma once

#include <nlohmann/json.hpp>

#include "workspace/records.h"

namespace workspace::json_forms {

nlohmann::ordered_json repo(const WorkspaceRepo& r);
nlohmann::ordered_json entry_view(const WorkspaceEntryView& v);

}  // namespace workspace::json_forms
