// An ordered list of HTTP header fields with case-blind lookup by name.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace http {

class Headers {
public:
    using Field = std::pair<std::string, std::string>;

    // Appends a field; an existing field of the same name stays.
    void add(std::string name, std::string value);
    // Replaces every field of that name by one field.
    void set(std::string name, std::string value);
    void remove(std::string_view name);

    // The first field's value, names compared without regard to ASCII case.
    std::optional<std::string_view> get(std::string_view name) const;
    std::vector<std::string_view> get_all(std::string_view name) const;
    bool contains(std::string_view name) const { return get(name).has_value(); }

    const std::vector<Field>& fields() const { return fields_; }
    bool empty() const { return fields_.empty(); }
    void clear() { fields_.clear(); }

private:
    std::vector<Field> fields_;
};

bool iequals(std::string_view a, std::string_view b);

// A header name is an RFC 9110 token.
bool is_valid_header_name(std::string_view name);
// A value holds no control character other than tab, and no DEL: a CR or LF from
// outside input could otherwise add header lines of its own.
bool is_valid_header_value(std::string_view value);

// The media type of a Content-Type value, lower-cased, without parameters.
std::string media_type(std::string_view content_type);
// The `charset` parameter of a Content-Type value, lower-cased, quotes removed.
std::optional<std::string> charset_of(std::string_view content_type);

}  // namespace http
