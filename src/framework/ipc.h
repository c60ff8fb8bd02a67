// One command call from the page: its name, its arguments and its one-shot reply.
#pragma once

#include <memory>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "command/reply.h"

namespace framework {

struct Call {
    std::string name;
    std::shared_ptr<const nlohmann::ordered_json> args;  // the arguments object (or any JSON value)
    bool bytes_payload = false;                          // the page sent raw bytes instead of JSON
    std::shared_ptr<command::Reply> reply;
};

}  // namespace framework
