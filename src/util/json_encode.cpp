/*
 * Builds JSON text by appending to one string. Each value or key passes through before_value(),
 * which writes the comma and, in pretty form, the line break owed before it, judging by the
 * innermost open level. key() then sets after_key_, so that the value after it follows the colon
 * directly. Calls must nest properly: a begin without its matching end is not detected.
 */
#include "util/json_encode.h"

#include <fmt/format.h>

#include "util/utf8.h"

namespace util::jenc {

void append_string(std::string& out, std::string_view s) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string repaired;
    if (!is_valid_utf8(s)) {
        repaired = utf8_lossy(s);
        // The view now points into `repaired`, which is declared outside this block so that it
        // lives until the loop is done.
        s = repaired;
    }
    out += '"';
    for (char c : s) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            switch (c) {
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
        } else {
            out += c;
        }
    }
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
    // Popped before newline(), which indents by the levels still open, so the bracket lines up
    // with the line that opened it. An empty object stays {}.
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
