/*
 * Checks, decodes, repairs and trims UTF-8. Validation, lossy replacement and scalar decoding
 * share one check of a sequence's byte ranges, so they agree on what is ill-formed and how many
 * bytes to step over. Utf8Pieces applies the same validation to text in pieces, carrying a cut
 * sequence over in its held bytes. Trimming works on decoded scalars, while the two cutting
 * functions at the end look only at continuation bits and do not validate.
 */
#include "util/utf8.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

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
    // C0 and C1 are missing because they could only start overlong forms of ASCII.
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2;
        // A second byte below A0 would give a value under U+0800, which has a two-byte form.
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
        // The size test comes first, so a sequence cut by the end of the text is ill-formed
        // without a read past it. For E2 82 41 the check fails at k = 2: `bad` is 2, and 41 is
        // read afresh as the letter A.
        if (i + k >= s.size() || b(i + k) < first_lo || b(i + k) > first_hi) {
            bad = k;
            return 0;
        }
    }
    return need + 1;
}

}  // namespace

// `at` must be inside `bytes`. The length returned is at least 1 even for ill-formed input, so a
// loop that adds it always advances.
Scalar decode_scalar(std::string_view bytes, size_t at) {
    size_t bad = 0;
    const size_t n = sequence_length(bytes, at, bad);
    if (n == 0) return {0xFFFD, bad, false};
    const auto b = [&](size_t k) { return static_cast<uint8_t>(bytes[at + k]); };
    static constexpr uint8_t kLeadMask[] = {0x7F, 0x1F, 0x0F, 0x07};
    // The mask drops the length bits of the lead byte, and each later byte adds six bits: E2 82 AC
    // gives 0x2, then 0x82, then 0x20AC.
    char32_t value = b(0) & kLeadMask[n - 1];
    for (size_t k = 1; k < n; ++k) value = (value << 6) | (b(k) & 0x3F);
    return {value, n, true};
}

// `cp` must be a Unicode scalar value, as surrogates and larger numbers are not checked for here.
// The reverse of decode_scalar: 0x20AC becomes E2 82 AC.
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

namespace {

// Eight bytes of plain ASCII at `i` (none with the high bit set).
bool ascii_word_at(std::string_view bytes, size_t i) {
    if (i + 8 > bytes.size()) return false;
    std::uint64_t word;
    // Copied because the address may not be aligned for a 64-bit read. Byte order does not matter,
    // since the mask is the same in each byte.
    std::memcpy(&word, bytes.data() + i, 8);
    return (word & 0x8080808080808080ULL) == 0;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    for (size_t i = 0; i < bytes.size();) {
        if (ascii_word_at(bytes, i)) {
            // Eight ASCII bytes are eight whole characters, so `i` still stands at the start of a
            // sequence.
            i += 8;
            continue;
        }
        size_t bad = 0;
        const size_t n = sequence_length(bytes, i, bad);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

namespace {

// How many bytes the sequence led by `lead` takes (1 for a byte that leads none).
size_t led_length(unsigned char lead) {
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 1;
}

// The length of `bytes` without a sequence cut at its end (which the next piece may complete).
size_t uncut_length(std::string_view bytes) {
    // Three bytes back are enough, since a cut sequence has at most three of its four bytes. For
    // an ending E2 82, k = 2 finds a lead that needs 3 bytes, so the last two are left out.
    for (size_t k = 1; k <= 3 && k <= bytes.size(); ++k) {
        const auto c = static_cast<unsigned char>(bytes[bytes.size() - k]);
        if ((c & 0xC0) == 0x80) continue;
        return led_length(c) > k ? bytes.size() - k : bytes.size();
    }
    // Reached for an empty text or three trailing continuation bytes; nothing is held back, and
    // validation judges the whole.
    return bytes.size();
}

}  // namespace

bool Utf8Pieces::add(std::string_view piece) {
    if (!ok_) return false;
    if (held_ > 0) {
        const size_t need = led_length(static_cast<unsigned char>(held_bytes_[0]));
        // Takes only what the held sequence still lacks. A piece may be shorter than that, even a
        // single byte, and then the sequence stays held.
        const size_t take = std::min(need - held_, piece.size());
        std::memcpy(held_bytes_ + held_, piece.data(), take);
        held_ += take;
        piece.remove_prefix(take);
        if (held_ < need) return true;
        held_ = 0;
        // A failure is kept in ok_, so later pieces are refused without being looked at.
        if (!is_valid_utf8(std::string_view(held_bytes_, need))) return ok_ = false;
    }
    const size_t uncut = uncut_length(piece);
    if (!is_valid_utf8(piece.substr(0, uncut))) return ok_ = false;
    held_ = piece.size() - uncut;
    // At most three bytes remain here, so they fit the buffer, and the first of them is the lead
    // that the next call measures.
    std::memcpy(held_bytes_, piece.data() + uncut, held_);
    return true;
}

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size();) {
        if (ascii_word_at(bytes, i)) {
            out.append(bytes.substr(i, 8));
            i += 8;
            continue;
        }
        size_t bad = 0;
        const size_t n = sequence_length(bytes, i, bad);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            // Steps over just the ill-formed prefix, so a valid character right after it is kept.
            i += bad;
        } else {
            out.append(bytes.substr(i, n));
            i += n;
        }
    }
    return out;
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

std::string_view trim_white_space_start(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        const Scalar c = decode_scalar(s, i);
        // An ill-formed byte stops the trim and stays in the result.
        if (!c.valid || !is_white_space(c.value)) break;
        i += c.length;
    }
    return s.substr(i);
}

std::string_view trim_white_space(std::string_view s) {
    // No sequence, well-formed or not, takes in an ASCII byte, so a text that ends in
    // ASCII (nearly every line) is trimmed from its end without decoding the middle.
    const std::string_view rest = trim_white_space_start(s);
    // Stops at the first non-ASCII byte from the end, which may belong to a wide space such as
    // U+00A0; the scan below then decides.
    for (size_t end = rest.size(); end > 0 && static_cast<unsigned char>(rest[end - 1]) < 0x80; --end)
        if (!is_white_space(static_cast<char32_t>(rest[end - 1]))) return rest.substr(0, end);
    // Decodes forward and remembers where the last text scalar ended. For "a", U+00A0 and a space,
    // `first` is 0 and `last` is 1, which leaves "a".
    size_t first = s.size(), last = 0;
    for (size_t i = 0; i < s.size();) {
        const Scalar c = decode_scalar(s, i);
        if (!c.valid || !is_white_space(c.value)) {
            if (first == s.size()) first = i;
            last = i + c.length;
        }
        i += c.length;
    }
    if (first == s.size()) return s.substr(0, 0);
    return s.substr(first, last - first);
}

std::string_view utf8_first_chars(std::string_view text, std::size_t n) {
    std::size_t i = 0, count = 0;
    while (i < text.size() && count < n) {
        // Counts lead bytes without decoding. With fewer than `n` characters the whole text is
        // returned.
        ++i;  // past the lead byte, then past its continuation bytes
        while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
        ++count;
    }
    return text.substr(0, i);
}

std::size_t utf8_cut_at_most(std::string_view text, std::size_t max_bytes) {
    // Also keeps text[cut] below within bounds. For C3 A9 with a limit of 1, the byte at 1 is a
    // continuation, so the cut moves back to 0.
    if (max_bytes >= text.size()) return text.size();
    std::size_t cut = max_bytes;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return cut;
}

}  // namespace util
