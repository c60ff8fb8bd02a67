// The debug form of a record that states its fields (util/record_fields.h), as log
// lines and the clone's print show it: `Name { a: 1, b: "text", c: None, d: Some(2) }`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "service/date_time.h"
#include "service/error_code.h"
#include "util/debug_quoted.h"
#include "workspace/runner.h"

namespace cloud {

// A string is quoted while the other scalars are written bare, so the text "5" and the number 5
// stay distinct. These overloads must stand above the templates below: built-in and standard types
// bring no lookup into this namespace, so a template finds only the forms declared before it.
inline void debug_value(std::string& out, const std::string& s) { out += util::debug_quoted(s); }
inline void debug_value(std::string& out, bool b) { out += b ? "true" : "false"; }
inline void debug_value(std::string& out, std::int64_t n) { out += std::to_string(n); }
inline void debug_value(std::string& out, std::int32_t n) { out += std::to_string(n); }
inline void debug_value(std::string& out, std::uint16_t n) { out += std::to_string(n); }
inline void debug_value(std::string& out, workspace::Runner r) { out += workspace::runner_name(r); }
inline void debug_value(std::string& out, workspace::DeploymentMethod m) { out += workspace::deployment_method_name(m); }
inline void debug_value(std::string& out, const service::DateTime& d) { out += d.text(); }

template <class T>
void debug_value(std::string& out, const std::vector<T>& items) {
    out += '[';
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += ", ";
        debug_value(out, items[i]);
    }
    out += ']';
}

// Standing after the vector form lets an optional hold a vector, as in Some([1, 2]).
template <class T>
void debug_value(std::string& out, const std::optional<T>& v) {
    if (!v) {
        out += "None";
        return;
    }
    out += "Some(";
    debug_value(out, *v);
    out += ')';
}

template <class R>
std::string debug_form(std::string_view name, const R& record) {
    std::string out(name);
    out += " { ";
    bool first = true;
    // The cast drops const only to make the call; the visitor takes the member by const reference
    // and changes nothing. The trailing pack swallows whatever further arguments the field visit
    // passes.
    visit_fields(const_cast<R&>(record), [&](std::string_view field, const auto& member, auto...) {
        if (!first) out += ", ";
        first = false;
        out += field;
        out += ": ";
        debug_value(out, member);
    });
    out += " }";
    return out;
}

}  // namespace cloud
