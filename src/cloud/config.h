// The project file `.brm/config.toml`: its root table read as `Config`, with the
// project record in TOML (a table or the array of its fields). Only read, never written.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/project.h"
#include "util/expected.h"

namespace cloud {

struct Config {
    std::string name;
    std::optional<std::string> description;
    Project project;
    std::optional<std::vector<Project>> projects;
};

// A refusal of the project file: the TOML reader's syntax error or a record rule's
// text, with the root key it concerns and its position when known.
struct ConfigError {
    std::string message;
    std::string key;          // "project", "projects[1]", or empty
    std::size_t line = 0;     // 0 when unknown
    std::size_t column = 0;
    // "invalid type: integer `5`, expected a string for key `name` at line 1 column 8"
    std::string text() const;
};

// Decodes the file's text (UTF-8 already). Root entries are taken in the order they
// stand in the document; the first refusal ends the decoding.
util::Expected<Config, ConfigError> parse_project_config(std::string_view text);

}  // namespace cloud
