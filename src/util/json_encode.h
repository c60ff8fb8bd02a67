// The one JSON writer: compact text, or the two-space pretty form of stored files.
// Strings are escaped as JSON requires and no further; ill-formed UTF-8 becomes U+FFFD.
// A record is written from the same field list the strict decoder reads
// (`visit_fields`, util/json_decode.h), so its names and their order are stated once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "util/record_fields.h"

namespace util::jenc {

enum class Style { Compact, Pretty };

class Writer {
public:
    explicit Writer(Style style = Style::Compact) : pretty_(style == Style::Pretty) {}

    void null_value();
    void boolean(bool b);
    void number(std::int64_t n);
    void number(std::uint64_t n);
    void string(std::string_view s);
    // Text that is JSON already, placed as one value.
    void raw(std::string_view json);

    void begin_object();
    void key(std::string_view name);
    void end_object();
    void begin_array();
    void end_array();

    std::string take() { return std::move(out_); }

private:
    void before_value();
    void newline();

    struct Level {
        bool empty = true;
    };
    std::string out_;
    std::vector<Level> levels_;
    bool pretty_;
    bool after_key_ = false;
};

// Appends `s` as a JSON string literal.
void append_string(std::string& out, std::string_view s);
// For writers that size their output first: `s`, valid UTF-8 already, escaped
// without the quotes, and the length that takes.
void append_escaped(std::string& out, std::string_view s);
std::size_t escaped_size(std::string_view s);

inline void encode_value(Writer& w, std::string_view s) { w.string(s); }
inline void encode_value(Writer& w, const std::string& s) { w.string(s); }
inline void encode_value(Writer& w, const char* s) { w.string(s); }
inline void encode_value(Writer& w, bool b) { w.boolean(b); }
inline void encode_value(Writer& w, std::int32_t n) { w.number(std::int64_t{n}); }
inline void encode_value(Writer& w, std::int64_t n) { w.number(n); }
inline void encode_value(Writer& w, std::uint16_t n) { w.number(std::uint64_t{n}); }
inline void encode_value(Writer& w, std::uint32_t n) { w.number(std::uint64_t{n}); }
inline void encode_value(Writer& w, std::uint64_t n) { w.number(n); }

template <class T>
void encode_value(Writer& w, const std::optional<T>& v) {
    if (v)
        encode_value(w, *v);
    else
        w.null_value();
}

template <class T>
void encode_value(Writer& w, const std::vector<T>& items) {
    w.begin_array();
    for (const auto& item : items) encode_value(w, item);
    w.end_array();
}

template <class T>
bool is_empty_optional(const T&) {
    return false;
}
template <class T>
bool is_empty_optional(const std::optional<T>& v) {
    return !v;
}

// The members of a record, into an object already begun.
template <class R>
void encode_fields(Writer& w, const R& record) {
    // visit_fields hands out members to be filled as well; writing only reads them.
    visit_fields(const_cast<R&>(record), [&w](std::string_view name, const auto& member, auto... options) {
        if constexpr ((std::is_same_v<decltype(options), jdec::KeepOmitWhenEmpty> || ...)) {
            if (is_empty_optional(member)) return;
        }
        w.key(name);
        encode_value(w, member);
    });
}

struct AnyField {
    template <class... A>
    void operator()(A&&...) const {}
};

// Any record that states its fields (found by argument-dependent lookup).
template <class R>
    requires requires(R& r) { visit_fields(r, AnyField{}); }
void encode_value(Writer& w, const R& record) {
    w.begin_object();
    encode_fields(w, record);
    w.end_object();
}

template <class T>
std::string to_text(const T& value, Style style = Style::Compact) {
    Writer w(style);
    encode_value(w, value);
    return w.take();
}

}  // namespace util::jenc
