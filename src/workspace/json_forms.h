// JSON values of the workspace records, shared by the answer encoders of this library.
// Includes nlohmann: keep it out of widely included headers.
#pragma once

#include <nlohmann/json.hpp>

#include "workspace/records.h"

namespace workspace::json_forms {

nlohmann::ordered_json repo(const WorkspaceRepo& r);
nlohmann::ordered_json entry_view(const WorkspaceEntryView& v);
std::string dump(const nlohmann::ordered_json& j);  // compact, invalid UTF-8 replaced

}  // namespace workspace::json_forms
