#include "workspace/text.h"

#include <locale.h>
#include <wctype.h>

#include <cstdint>
#include <optional>

namespace workspace::text {

namespace {

// Decodes one scalar at `i`. On an ill-formed sequence answers nothing and sets
// `len` to the length of the maximal ill-formed subpart (at least 1).
std::optional<char32_t> decode(std::string_view s, size_t i, size_t& len) {
    auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    len = 1;
    if (c < 0x80) return c;
    size_t need;
    char32_t cp;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        need = 1;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        need = 2;
        cp = c & 0x0F;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        need = 3;
        cp = c & 0x07;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return std::nullopt;
    }
    for (size_t k = 1; k <= need; ++k) {
        if (i + k >= s.size()) return std::nullopt;
        unsigned char t = b(i + k);
        unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
        if (t < l || t > h) return std::nullopt;
        cp = (cp << 6) | (t & 0x3F);
        len = k + 1;
    }
    return cp;
}

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

template <class F>
void for_each_scalar(std::string_view s, F&& f) {
    size_t i = 0;
    while (i < s.size()) {
        size_t len;
        auto cp = decode(s, i, len);
        f(cp.value_or(0xFFFD), i, len);
        i += len;
    }
}

}  // namespace

size_t scalar_count(std::string_view s) {
    size_t n = 0;
    for_each_scalar(s, [&](char32_t, size_t, size_t) { ++n; });
    return n;
}

bool has_control_character(std::string_view s) {
    bool found = false;
    for_each_scalar(s, [&](char32_t c, size_t, size_t) {
        if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) found = true;
    });
    return found;
}

std::string to_lower(std::string_view s) {
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    std::string out;
    out.reserve(s.size());
    for_each_scalar(s, [&](char32_t c, size_t, size_t) {
        char32_t lower = c;
        if (c < 0x80) {
            if (c >= 'A' && c <= 'Z') lower = c + 32;
        } else if (utf8 != static_cast<locale_t>(nullptr)) {
            lower = static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), utf8));
        }
        append_utf8(out, lower);
    });
    return out;
}

}  // namespace workspace::text
