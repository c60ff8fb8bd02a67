/*
 * Puts the sentence of an unexpected fault into the JSON form of the command's failure family.
 */
#include "command/encode.h"

#include <nlohmann/json.hpp>

namespace command {

std::string failure_in_family(Family family, const std::string& sentence) {
    switch (family) {
        case Family::CommandError: return CommandError::workspace(sentence).to_json();
        case Family::ErrorResponse: {
            // Code 0 is the service vocabulary's "Unknown".
            nlohmann::ordered_json j;
            j["error_code"] = 0;
            j["message"] = sentence;
            return util::json_text(j);
        }
        // A command without failures of its own can still throw; it then rejects with a plain JSON
        // string, as Text does.
        case Family::Text:
        case Family::None: return util::json_string(sentence);
    }
    return util::json_string(sentence);
}

}  // namespace command
