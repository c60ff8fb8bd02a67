#include "util/json_encode.h"

#include <array>

#include <fmt/format.h>

#include "util/utf8.h"

namespace util::jenc {

namespace {

// Bytes a JSON string cannot hold as they are: the quote, the backslash and controls.
constexpr auto kNeedsEscape = [] {
    std::array<bool, 256> t{};
    for (int c = 0; c < 0x20; ++c) t[c] = true;
    t['"'] = t['\\'] = true;
    return t;
}();

bool needs_escape(char c) { return kNeedsEscape[static_cast<unsigned char>(c)]; }

// The escape of one byte that needs it.
void append_escape(std::string& out, char c) {
    static constexpr char kHex[] = "0123456789abcdef";
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            out += "\\u00";
            out += kHex[u >> 4];
            out += kHex[u & 0xf];
    }
}

std::size_t escape_size(char c) {
    switch (c) {
        case '"': case '\\': case '\b': case '\f': case '\n': case '\r': case '\t': return 2;
        default: return 6;
    }
}

}  // namespace

std::size_t escaped_size(std::string_view s) {
    std::size_t n = s.size();
    for (char c : s)
        if (needs_escape(c)) n += escape_size(c) - 1;
    return n;
}

void append_escaped(std::string& out, std::string_view s) {
    // Copies the runs between the bytes that need escaping in one go each.
    const char* p = s.data();
    const char* const end = p + s.size();
    while (p != end) {
        const char* run = p;
        while (p != end && !needs_escape(*p)) ++p;
        out.append(run, static_cast<std::size_t>(p - run));
        if (p == end) break;
        append_escape(out, *p++);
    }
}

void append_string(std::string& out, std::string_view s) {
    std::string repaired;
    if (!is_valid_utf8(s)) {
        repaired = utf8_lossy(s);
        s = repaired;
    }
    out += '"';
    append_escaped(out, s);
    out += '"';
}

void Writer::newline() {
    out_ += '\n';
    out_.append(2 * levels_.size(), ' ');
}

void Writer::before_value() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (levels_.empty()) return;
    auto& level = levels_.back();
    if (!level.empty) out_ += ',';
    level.empty = false;
    if (pretty_) newline();
}

void Writer::null_value() {
    before_value();
    out_ += "null";
}

void Writer::boolean(bool b) {
    before_value();
    out_ += b ? "true" : "false";
}

void Writer::number(std::int64_t n) {
    before_value();
    fmt::format_to(std::back_inserter(out_), "{}", n);
}

void Writer::number(std::uint64_t n) {
    before_value();
    fmt::format_to(std::back_inserter(out_), "{}", n);
}

void Writer::string(std::string_view s) {
    before_value();
    append_string(out_, s);
}

void Writer::raw(std::string_view json) {
    before_value();
    out_ += json;
}

void Writer::begin_object() {
    before_value();
    out_ += '{';
    levels_.push_back({});
}

void Writer::key(std::string_view name) {
    before_value();
    append_string(out_, name);
    out_ += pretty_ ? ": " : ":";
    after_key_ = true;
}

void Writer::end_object() {
    const bool empty = levels_.back().empty;
    levels_.pop_back();
    if (pretty_ && !empty) newline();
    out_ += '}';
}

void Writer::begin_array() {
    before_value();
    out_ += '[';
    levels_.push_back({});
}

void Writer::end_array() {
    const bool empty = levels_.back().empty;
    levels_.pop_back();
    if (pretty_ && !empty) newline();
    out_ += ']';
}

}  // namespace util::jenc
