#include "util/json_text.h"

#include <nlohmann/json.hpp>

namespace util {

std::string json_text(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string json_text(const nlohmann::ordered_json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string json_string(std::string_view text) { return json_text(nlohmann::json(std::string(text))); }

}  // namespace util
