#include "util/json_text.h"

#include <nlohmann/json.hpp>

#include "util/json_encode.h"
#include "util/utf8.h"

namespace util {

std::string json_text(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string json_text(const nlohmann::ordered_json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string json_string(std::string_view text) {
    // Valid text (nearly always: a file's content, a message) is escaped in one sized
    // buffer; anything else gets the replacement characters of the general writer.
    if (!is_valid_utf8(text)) return json_text(nlohmann::json(std::string(text)));
    std::string out;
    out.reserve(jenc::escaped_size(text) + 2);
    out += '"';
    jenc::append_escaped(out, text);
    out += '"';
    return out;
}

}  // namespace util
