#include "workspace/text.h"

#include <locale.h>
#include <wctype.h>

#include <cstdint>
#include <optional>

#include "util/utf8.h"

namespace workspace::text {

namespace {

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
