// Reads fields of /proc status texts.
#pragma once

#include <sstream>
#include <string>

namespace testsupport {

// The value of a "Name:\tvalue" line of /proc/<pid>/status.
inline std::string status_field(const std::string& status_text, const std::string& name) {
    std::istringstream in(status_text);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(name + ":", 0) == 0) return line.substr(line.find_first_not_of(" \t", name.size() + 1));
    return {};
}

}  // namespace testsupport
