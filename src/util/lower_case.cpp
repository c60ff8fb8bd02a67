/*
 * Lower-cases UTF-8 in two passes: the text is decoded into a list of scalars, then each is mapped
 * and appended as UTF-8. The list lets a capital sigma look at its neighbours on both sides before
 * its form is chosen. ASCII is mapped by arithmetic and the rest through one shared locale object;
 * should that be unavailable, other scalars stay as they are, apart from the two that to_lower
 * handles itself.
 */
#include "util/lower_case.h"

#include <locale.h>
#include <wctype.h>

#include <vector>

#include "util/utf8.h"

namespace util {

namespace {

// The per-scalar mappings come from the C.UTF-8 locale, which every glibc carries.
locale_t utf8_locale() {
    // Made once, on first use, and never freed; the program's own locale is left alone.
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return utf8;
}

char32_t lower_scalar(char32_t c) {
    if (c < 0x80) return c >= 'A' && c <= 'Z' ? c + 32 : c;
    locale_t utf8 = utf8_locale();
    if (utf8 == static_cast<locale_t>(nullptr)) return c;
    return static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), utf8));
}

bool is_cased(char32_t c) {
    if (c < 0x80) return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    locale_t utf8 = utf8_locale();
    if (utf8 == static_cast<locale_t>(nullptr)) return false;
    const auto w = static_cast<wint_t>(c);
    // The mapping tests also take in a letter that neither class test reports but that has a
    // counterpart in the other case.
    return iswupper_l(w, utf8) || iswlower_l(w, utf8) || towlower_l(w, utf8) != w || towupper_l(w, utf8) != w;
}

// Characters a word's case looks through: apostrophes, periods, colons, modifier
// letters and symbols, combining marks and format characters (the common ranges).
bool is_case_ignorable(char32_t c) {
    switch (c) {
        case 0x27: case 0x2E: case 0x3A: case 0x5E: case 0x60: case 0xA8: case 0xAD: case 0xAF:
        case 0xB4: case 0xB7: case 0xB8: case 0x0374: case 0x0375: case 0x037A: case 0x0384:
        case 0x0385: case 0x0387: case 0x2018: case 0x2019: case 0x2024: case 0x2027: case 0xFEFF:
            return true;
        default:
            break;
    }
    const std::pair<char32_t, char32_t> ranges[] = {
        {0x02B0, 0x036F}, {0x0483, 0x0489}, {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF}, {0x200B, 0x200F},
        {0x202A, 0x202E}, {0x2060, 0x2064}, {0x20D0, 0x20FF}, {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F},
    };
    for (const auto& [lo, hi] : ranges)
        if (c >= lo && c <= hi) return true;
    return false;
}

// A capital sigma preceded by a cased letter and not followed by one, looking
// through case-ignorable characters on both sides.
bool ends_word(const std::vector<char32_t>& text, std::size_t at) {
    std::size_t i = at;
    bool after_cased = false;
    while (i > 0) {
        char32_t c = text[--i];
        if (is_case_ignorable(c)) continue;
        after_cased = is_cased(c);
        break;
    }
    // A sigma with no letter before it is not final: "Σ" alone gives "σ", while "ΟΔΟΣ" ends in
    // "ς".
    if (!after_cased) return false;
    for (std::size_t j = at + 1; j < text.size(); ++j) {
        if (is_case_ignorable(text[j])) continue;
        return !is_cased(text[j]);
    }
    return true;
}

}  // namespace

std::string to_lower(std::string_view s) {
    std::vector<char32_t> scalars;
    scalars.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const auto scalar = decode_scalar(s, i);
        scalars.push_back(scalar.value);
        i += scalar.length;
    }
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < scalars.size(); ++i) {
        const char32_t c = scalars[i];
        // The locale maps one scalar to one, so this pair is written by hand; it turns two bytes
        // into three, so the output can outgrow its reserve.
        if (c == 0x0130) {
            append_utf8(out, U'i');
            append_utf8(out, 0x0307);
        } else if (c == 0x03A3) {
            // The neighbours are read from the decoded input, not from the output, so their case
            // is still the original one.
            append_utf8(out, ends_word(scalars, i) ? 0x03C2 : 0x03C3);
        } else {
            append_utf8(out, lower_scalar(c));
        }
    }
    return out;
}

}  // namespace util
