#include "cloud/config.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <toml++/toml.h>

#include "util/json_encode.h"

namespace cloud {

namespace {

using Json = nlohmann::ordered_json;

// Positions are counted from 1 by the TOML reader.
bool before(const toml::source_position& a, const toml::source_position& b) {
    return a.line != b.line ? a.line < b.line : a.column < b.column;
}

// A table's entries in the order they stand in the document (the reader sorts them by key).
std::vector<std::pair<const toml::key*, const toml::node*>> in_document_order(const toml::table& t) {
    std::vector<std::pair<const toml::key*, const toml::node*>> out;
    for (auto&& [k, v] : t) out.emplace_back(&k, &v);
    std::stable_sort(out.begin(), out.end(),
                     [](const auto& a, const auto& b) { return before(a.first->source().begin, b.first->source().begin); });
    return out;
}

template <class T>
std::string literal_text(const T& value) {
    std::ostringstream s;
    s << value;
    return s.str();
}

// A TOML value written as JSON text for the strict decoder, one member or element per
// line, remembering for each line the key path and the TOML node it came from, so a
// refusal at a line names that key and its place in the file. Tables keep document
// order. A date, time or date-time literal becomes the one-member object
// {"$__toml_private_datetime": text}, so it reads as a map wherever a record looks at it.
class Rendering {
public:
    struct Origin {
        std::string key;
        const toml::node* node = nullptr;
    };

    // `limit` caps the elements of the outermost array (the record's array form).
    Rendering(const toml::node& n, std::string key, std::size_t limit) {
        value(n, std::move(key), limit);
        lines_.push_back(current_);
    }
    const std::string& text() const { return text_; }
    const Origin& origin(std::size_t line) const { return lines_[std::clamp<std::size_t>(line, 1, lines_.size()) - 1]; }

private:
    void newline(Origin at) {
        lines_.push_back(std::move(current_));
        text_ += '\n';
        current_ = std::move(at);
    }

    void value(const toml::node& n, const std::string& key, std::size_t limit = SIZE_MAX) {
        if (!current_.node) current_ = {key, &n};
        switch (n.type()) {
            case toml::node_type::table: {
                text_ += '{';
                bool first = true;
                for (auto& [k, v] : in_document_order(*n.as_table())) {
                    if (!first) text_ += ',';
                    first = false;
                    std::string child = key + "." + std::string(k->str());
                    newline({child, v});
                    util::jenc::append_string(text_, k->str());
                    text_ += ':';
                    value(*v, child);
                }
                newline({key, &n});
                text_ += '}';
                return;
            }
            case toml::node_type::array: {
                text_ += '[';
                const auto& items = *n.as_array();
                for (std::size_t i = 0; i < items.size() && i < limit; ++i) {
                    if (i) text_ += ',';
                    std::string child = fmt::format("{}[{}]", key, i);
                    newline({child, items.get(i)});
                    value(*items.get(i), child);
                }
                newline({key, &n});
                text_ += ']';
                return;
            }
            case toml::node_type::string: util::jenc::append_string(text_, n.as_string()->get()); return;
            case toml::node_type::integer: text_ += std::to_string(n.as_integer()->get()); return;
            case toml::node_type::floating_point: {
                double d = n.as_floating_point()->get();
                text_ += std::isfinite(d) ? Json(d).dump() : "null";
                return;
            }
            case toml::node_type::boolean: text_ += n.as_boolean()->get() ? "true" : "false"; return;
            case toml::node_type::date: return literal(literal_text(n.as_date()->get()));
            case toml::node_type::time: return literal(literal_text(n.as_time()->get()));
            case toml::node_type::date_time: return literal(literal_text(n.as_date_time()->get()));
            default: text_ += "null"; return;
        }
    }
    void literal(const std::string& t) {
        text_ += "{\"$__toml_private_datetime\":";
        util::jenc::append_string(text_, t);
        text_ += '}';
    }

    std::string text_;
    std::vector<Origin> lines_;
    Origin current_;
};

ConfigError located(std::string message, const Rendering::Origin& at) {
    ConfigError e{std::move(message), at.key};
    if (at.node) {
        e.line = at.node->source().begin.line;
        e.column = at.node->source().begin.column;
    }
    return e;
}

// A value of the root table read by the strict decoder; a refusal names the key inside it.
template <class T>
util::Expected<T, ConfigError> read(const toml::node& n, const std::string& key, std::size_t limit = SIZE_MAX) {
    Rendering r(n, key, limit);
    auto decoded = util::jdec::decode_text<T>(r.text());
    if (!decoded) return util::unexpected(located(decoded.error().message, r.origin(decoded.error().line)));
    return std::move(*decoded);
}

// The project record; in the array form, values after the 27th are ignored.
constexpr std::size_t kProjectValues = 27;

}  // namespace

std::string ConfigError::text() const {
    std::string t = message;
    if (!key.empty()) t += fmt::format(" for key `{}`", key);
    if (line != 0) t += fmt::format(" at line {} column {}", line, column);
    return t;
}

util::Expected<Config, ConfigError> parse_project_config(std::string_view text) {
    toml::table root;
    try {
        root = toml::parse(text);
    } catch (const toml::parse_error& e) {
        return util::unexpected(
            ConfigError{std::string(e.description()), "", e.source().begin.line, e.source().begin.column});
    }

    Config config;
    bool has_name = false, has_project = false;
    for (auto& [key, node] : in_document_order(root)) {
        const std::string k(key->str());
        if (k == "name") {
            auto v = read<std::string>(*node, k);
            if (!v) return util::unexpected(std::move(v).error());
            config.name = std::move(*v);
            has_name = true;
        } else if (k == "description") {
            auto v = read<std::string>(*node, k);
            if (!v) return util::unexpected(std::move(v).error());
            config.description = std::move(*v);
        } else if (k == "project") {
            auto v = read<Project>(*node, k, kProjectValues);
            if (!v) return util::unexpected(std::move(v).error());
            config.project = std::move(*v);
            has_project = true;
        } else if (k == "projects") {
            if (!node->is_array()) {
                auto v = read<std::vector<Project>>(*node, k);  // refused: "expected a sequence"
                return util::unexpected(std::move(v).error());
            }
            config.projects.emplace();
            const auto& items = *node->as_array();
            for (std::size_t i = 0; i < items.size(); ++i) {
                auto v = read<Project>(*items.get(i), fmt::format("projects[{}]", i), kProjectValues);
                if (!v) return util::unexpected(std::move(v).error());
                config.projects->push_back(std::move(*v));
            }
        }
    }
    if (!has_name) return util::unexpected(ConfigError{"missing field `name`"});
    if (!has_project) return util::unexpected(ConfigError{"missing field `project`"});
    return config;
}

}  // namespace cloud
