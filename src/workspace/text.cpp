#include "workspace/text.h"

#include <locale.h>
#include <wctype.h>

#include <cstdint>
#include <optional>

#include "util/utf8.h"

namespace workspace::text {

namespace {

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

template <class F>
void for_each_scalar(std::string_view s, F&& f) {
    size_t i = 0;
    while (i < s.size()) {
        const auto scalar = util::decode_scalar(s, i);
        f(scalar.value, i, scalar.length);
        i += scalar.length;
    }
}

}  // namespace



std::string_view trim_white_space(std::string_view s) {
    size_t first = s.size(), last = 0;
    for_each_scalar(s, [&](char32_t c, size_t at, size_t len) {
        if (is_white_space(c)) return;
        if (first == s.size()) first = at;
        last = at + len;
    });
    if (first == s.size()) return s.substr(0, 0);
    return s.substr(first, last - first);
}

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
        util::append_utf8(out, lower);
    });
    return out;
}

}  // namespace workspace::text
