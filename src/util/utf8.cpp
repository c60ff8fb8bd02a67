#include "util/utf8.h"

#include <cstdint>

namespace util {

namespace {

// Length of the well-formed sequence at `i`, or 0 with `bad` set to how many bytes
// form the ill-formed prefix to replace (at least one).
size_t sequence_length(std::string_view s, size_t i, size_t& bad) {
    const auto b = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
    const uint8_t lead = b(i);
    if (lead < 0x80) return 1;
    size_t need = 0;
    uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2;
        if (lead == 0xE0) lo = 0xA0;
        if (lead == 0xED) hi = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3;
        if (lead == 0xF0) lo = 0x90;
        if (lead == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
    } else {
        bad = 1;
        return 0;
    }
    for (size_t k = 1; k <= need; ++k) {
        const uint8_t first_lo = k == 1 ? lo : 0x80, first_hi = k == 1 ? hi : 0xBF;
        if (i + k >= s.size() || b(i + k) < first_lo || b(i + k) > first_hi) {
            bad = k;
            return 0;
        }
    }
    return need + 1;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    for (size_t i = 0; i < bytes.size();) {
        size_t bad = 0;
        const size_t n = sequence_length(bytes, i, bad);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size();) {
        size_t bad = 0;
        const size_t n = sequence_length(bytes, i, bad);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            i += bad;
        } else {
            out.append(bytes.substr(i, n));
            i += n;
        }
    }
    return out;
}

namespace {

// The scalar of the well-formed sequence of `n` bytes at `i`.
char32_t scalar_at(std::string_view s, size_t i, size_t n) {
    const auto b = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
    if (n == 1) return b(i);
    char32_t cp = b(i) & (n == 2 ? 0x1F : n == 3 ? 0x0F : 0x07);
    for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (b(i + k) & 0x3F);
    return cp;
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

}  // namespace

std::string_view trim_white_space(std::string_view s) {
    size_t first = s.size(), last = 0;
    for (size_t i = 0; i < s.size();) {
        size_t bad = 0;
        const size_t n = sequence_length(s, i, bad);
        const size_t len = n ? n : bad;
        if (n == 0 || !is_white_space(scalar_at(s, i, n))) {
            if (first == s.size()) first = i;
            last = i + len;
        }
        i += len;
    }
    if (first == s.size()) return s.substr(0, 0);
    return s.substr(first, last - first);
}

}  // namespace util
