#include "cloud/config.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <toml++/toml.h>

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

// The value as JSON. A date, time or date-time literal becomes the one-member object
// {"$__toml_private_datetime": text}, so it reads as a map wherever a record looks at it.
Json to_json(const toml::node& n) {
    switch (n.type()) {
        case toml::node_type::table: {
            Json o = Json::object();
            for (auto& [k, v] : in_document_order(*n.as_table())) o[std::string(k->str())] = to_json(*v);
            return o;
        }
        case toml::node_type::array: {
            Json a = Json::array();
            for (const auto& e : *n.as_array()) a.push_back(to_json(e));
            return a;
        }
        case toml::node_type::string: return Json(n.as_string()->get());
        case toml::node_type::integer: return Json(n.as_integer()->get());
        case toml::node_type::floating_point: {
            double d = n.as_floating_point()->get();
            return std::isfinite(d) ? Json(d) : Json(nullptr);
        }
        case toml::node_type::boolean: return Json(n.as_boolean()->get());
        case toml::node_type::date: return Json{{"$__toml_private_datetime", literal_text(n.as_date()->get())}};
        case toml::node_type::time: return Json{{"$__toml_private_datetime", literal_text(n.as_time()->get())}};
        case toml::node_type::date_time:
            return Json{{"$__toml_private_datetime", literal_text(n.as_date_time()->get())}};
        default: return Json(nullptr);
    }
}

// The project record; in the array form, values after the 27th are ignored.
util::jdec::Status read_project(Json j, Project& out) {
    if (j.is_array() && j.size() > 27) j.erase(j.begin() + 27, j.end());
    return decode_value(util::jdec::Value(j), out);
}

ConfigError refusal(std::string message, std::string key, const toml::node* at) {
    ConfigError e{std::move(message), std::move(key)};
    if (at) {
        e.line = at->source().begin.line;
        e.column = at->source().begin.column;
    }
    return e;
}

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
        const std::string_view k = key->str();
        Json j = to_json(*node);
        util::jdec::Value v(j);
        util::jdec::Status st;
        if (k == "name") {
            st = util::jdec::decode_value(v, config.name);
            has_name = true;
        } else if (k == "description") {
            std::string d;
            st = util::jdec::decode_value(v, d);
            config.description = std::move(d);
        } else if (k == "project") {
            st = read_project(std::move(j), config.project);
            has_project = true;
        } else if (k == "projects") {
            if (!j.is_array()) return util::unexpected(refusal(util::jdec::invalid_type(v, "a sequence").message, "projects", node));
            config.projects.emplace();
            const auto& items = *node->as_array();
            for (std::size_t i = 0; i < items.size(); ++i) {
                Project p;
                if (auto pst = read_project(j[i], p); !pst)
                    return util::unexpected(refusal(pst.error().message, fmt::format("projects[{}]", i), items.get(i)));
                config.projects->push_back(std::move(p));
            }
        } else {
            continue;
        }
        if (!st) return util::unexpected(refusal(st.error().message, std::string(k), node));
    }
    if (!has_name) return util::unexpected(ConfigError{"missing field `name`"});
    if (!has_project) return util::unexpected(ConfigError{"missing field `project`"});
    return config;
}

}  // namespace cloud
