#include "util/uuid.h"
#include "util/hex.h"

#include <strings.h>

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>

namespace util {

namespace {

// Reads 32 hex digits, skipping the hyphens at the canonical places when `hyphenated`.
std::optional<Uuid> parse_digits(std::string_view s, bool hyphenated) {
    Uuid::Bytes bytes{};
    std::size_t pos = 0;
    for (std::size_t i = 0; i < 16; ++i) {
        if (hyphenated && (i == 4 || i == 6 || i == 8 || i == 10)) {
            if (s[pos] != '-') return std::nullopt;
            ++pos;
        }
        int hi = hex_value(s[pos]);
        int lo = hex_value(s[pos + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        bytes[i] = static_cast<std::uint8_t>(hi << 4 | lo);
        pos += 2;
    }
    return Uuid(bytes);
}

// The kernel's generator: the same source OpenSSL seeds from, without bringing up
// OpenSSL's own generator (about 2 MiB of its library touched) for one identifier at start.
void fill_random(std::uint8_t* out, std::size_t n) {
    std::size_t got = 0;
    while (got < n) {
        ssize_t r = ::getrandom(out + got, n - got, 0);
        if (r < 0) {
            if (errno == EINTR) continue;
            // Never hand out a predictable identifier.
            std::abort();
        }
        got += static_cast<std::size_t>(r);
    }
}

}  // namespace

Uuid Uuid::new_v4() {
    Bytes b{};
    fill_random(b.data(), b.size());
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0f) | 0x40);  // version 4
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3f) | 0x80);  // RFC 4122 variant
    return Uuid(b);
}

std::optional<Uuid> Uuid::parse(std::string_view text) {
    switch (text.size()) {
        case 32: return parse_digits(text, false);
        case 36: return parse_digits(text, true);
        case 38:
            if (text.front() != '{' || text.back() != '}') return std::nullopt;
            return parse_digits(text.substr(1, 36), true);
        case 45:
            // The prefix may come in either letter case, like the digits.
            if (strncasecmp(text.data(), "urn:uuid:", 9) != 0) return std::nullopt;
            return parse_digits(text.substr(9), true);
        default: return std::nullopt;
    }
}

std::uint32_t Uuid::first_field() const {
    return static_cast<std::uint32_t>(bytes_[0]) << 24 | static_cast<std::uint32_t>(bytes_[1]) << 16 |
           static_cast<std::uint32_t>(bytes_[2]) << 8 | static_cast<std::uint32_t>(bytes_[3]);
}

std::string Uuid::to_string() const {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += digits[bytes_[i] >> 4];
        out += digits[bytes_[i] & 0x0f];
    }
    return out;
}

}  // namespace util
