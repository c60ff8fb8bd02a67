/*
 * Keeps header fields in the order they were added and matches names by folding ASCII letters
 * only, so the process locale has no effect. The free functions check names and values and take a
 * Content-Type value apart. Adding a field does not run those checks: a caller with outside input
 * calls them first.
 */
#include "http/headers.h"

#include <algorithm>

namespace http {

namespace {
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

std::string lowered(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = lower(c);
    return out;
}
}  // namespace

bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

void Headers::add(std::string name, std::string value) { fields_.emplace_back(std::move(name), std::move(value)); }

void Headers::set(std::string name, std::string value) {
    remove(name);
    // The new field goes to the end of the list, not to the old one's place. The name is moved
    // from only here, after the removal has read it.
    add(std::move(name), std::move(value));
}

void Headers::remove(std::string_view name) {
    std::erase_if(fields_, [&](const Field& f) { return iequals(f.first, name); });
}

// The view points into the stored field, so it must not be used after the list changes.
std::optional<std::string_view> Headers::get(std::string_view name) const {
    for (const auto& f : fields_)
        if (iequals(f.first, name)) return std::string_view(f.second);
    return std::nullopt;
}

std::vector<std::string_view> Headers::get_all(std::string_view name) const {
    std::vector<std::string_view> out;
    for (const auto& f : fields_)
        if (iequals(f.first, name)) out.emplace_back(f.second);
    return out;
}

bool is_valid_header_name(std::string_view name) {
    // all_of is true for an empty range, so an empty name is refused here.
    if (name.empty()) return false;
    static constexpr std::string_view extra = "!#$%&'*+-.^_`|~";
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
               extra.find(c) != std::string_view::npos;
    });
}

bool is_valid_header_value(std::string_view value) {
    return std::none_of(value.begin(), value.end(), [](char c) {
        // Where char is signed, bytes from 0x80 up would be negative and count as control
        // characters; as unsigned they pass.
        auto u = static_cast<unsigned char>(c);
        return (u < 0x20 && u != '\t') || u == 0x7f;
    });
}

std::string media_type(std::string_view content_type) {
    return lowered(trim(content_type.substr(0, content_type.find(';'))));
}

std::optional<std::string> charset_of(std::string_view content_type) {
    std::size_t pos = content_type.find(';');
    while (pos != std::string_view::npos) {
        std::string_view rest = content_type.substr(pos + 1);
        std::size_t next = rest.find(';');
        std::string_view param = trim(rest.substr(0, next));
        std::size_t eq = param.find('=');
        if (eq != std::string_view::npos && iequals(trim(param.substr(0, eq)), "charset")) {
            std::string_view v = trim(param.substr(eq + 1));
            // The size check keeps a lone quote from serving as both ends.
            if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
            // An empty charset does not end the search; a later one may still answer.
            if (!v.empty()) return lowered(v);
        }
        // The offset found is relative to the text after pos: in "a/b;x=1;charset=q", pos 3 and
        // next 3 give 7, the second semicolon.
        pos = next == std::string_view::npos ? next : pos + 1 + next;
    }
    return std::nullopt;
}

}  // namespace http
