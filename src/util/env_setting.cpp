/*
 * Reads positive numbers from environment variables and falls back to the caller's default when a
 * value is absent or refused. The readers let value_of pick the variable, pass its text to
 * parse_duration or parse_whole, and call refuse when the parser returns nothing. The parsers keep
 * no state; what calls share is the mutex-guarded set of names already warned about.
 */
#include "util/env_setting.h"

#include <cstdlib>
#include <limits>
#include <mutex>
#include <set>
#include <string>

#include <fmt/format.h>

#include "log/log.h"

namespace util::env {

namespace {

bool digit(char c) { return c >= '0' && c <= '9'; }

// Warns about a refused value once per variable, whoever reads it how often.
void refuse(const char* name, std::string_view text, std::string_view what) {
    static std::mutex mu;
    static std::set<std::string> warned;
    {
        // The lock covers only the set, so logging runs outside it.
        std::lock_guard lock(mu);
        if (!warned.insert(name).second) return;
    }
    vlog::warn("vorel_lib::settings", "{}={:?} is not {}; using the default", name, std::string(text), what);
}

// An empty new name counts as unset, so the old one is tried. `*read` ends as the name looked at
// last, which the warning then quotes.
const char* value_of(const char* name, const char* old_name, const char** read) {
    *read = name;
    const char* v = std::getenv(name);
    if ((!v || !*v) && old_name) {
        v = std::getenv(old_name);
        *read = old_name;
    }
    return (v && *v) ? v : nullptr;
}

std::chrono::milliseconds duration(const char* name, const char* old_name, long long unit,
                                   std::chrono::milliseconds fallback) {
    const char* read = name;
    const char* v = value_of(name, old_name, &read);
    if (!v) return fallback;
    if (auto d = parse_duration(v, unit)) return *d;
    refuse(read, v, unit == 1 ? "a positive number of milliseconds" : "a positive number of seconds");
    return fallback;
}

}  // namespace

std::optional<std::size_t> parse_whole(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::size_t n = 0;
    for (char c : text) {
        if (!digit(c)) return std::nullopt;
        const std::size_t d = static_cast<std::size_t>(c - '0');
        // Tested before multiplying: n * 10 + d fits exactly when n <= (max - d) / 10.
        if (n > (std::numeric_limits<std::size_t>::max() - d) / 10) return std::nullopt;
        n = n * 10 + d;
    }
    if (n == 0) return std::nullopt;
    return n;
}

std::optional<std::chrono::milliseconds> parse_duration(std::string_view text, long long unit) {
    const auto dot = text.find('.');
    const std::string_view whole_part = text.substr(0, dot);
    const std::string_view fraction = dot == std::string_view::npos ? std::string_view{} : text.substr(dot + 1);
    // `.5` passes, while an empty text, `.` and `5.` are refused.
    if (whole_part.empty() && fraction.empty()) return std::nullopt;
    if (dot != std::string_view::npos && fraction.empty()) return std::nullopt;
    // A bound of about 290 million years is past any wait; larger is a typo.
    constexpr long long kMaxMs = std::numeric_limits<long long>::max() / 1000;
    long long ms = 0;
    for (char c : whole_part) {
        if (!digit(c)) return std::nullopt;
        // Keeps ms * unit within kMaxMs, so the multiplication after the loop cannot overflow.
        if (ms > (kMaxMs / unit - (c - '0')) / 10) return std::nullopt;
        ms = ms * 10 + (c - '0');
    }
    ms *= unit;
    // The fraction in units of 1e-9 of `unit`, then rounded up to a whole millisecond.
    long long scaled = 0, place = 100'000'000;
    // Set by a non-zero digit past the ninth place, which `scaled` cannot hold but which must
    // still round up.
    bool rest = false;
    for (char c : fraction) {
        if (!digit(c)) return std::nullopt;
        if (place > 0) {
            scaled += (c - '0') * place;
            place /= 10;
        } else if (c != '0') {
            rest = true;
        }
    }
    // scaled * unit is the fraction in units of 1e-9 ms: at most 1e9 * 1000.
    const long long fraction_ms = scaled * unit;
    // `1.5` with unit 1000 has scaled = 500,000,000, so extra is 500 and the result 1500 ms.
    // `0.0001` gives 0 with a remainder and becomes 1 ms.
    long long extra = fraction_ms / 1'000'000'000;
    if (fraction_ms % 1'000'000'000 != 0 || rest) ++extra;
    if (ms > kMaxMs - extra) return std::nullopt;
    ms += extra;
    // Since fractions round up, only texts made of zeros, such as `0.0`, are still 0 here.
    if (ms <= 0) return std::nullopt;
    return std::chrono::milliseconds(ms);
}

std::chrono::milliseconds seconds(const char* name, std::chrono::milliseconds fallback, const char* old_name) {
    return duration(name, old_name, 1000, fallback);
}

std::chrono::milliseconds milliseconds(const char* name, std::chrono::milliseconds fallback) {
    return duration(name, nullptr, 1, fallback);
}

std::size_t whole(const char* name, std::size_t fallback) {
    const char* read = name;
    const char* v = value_of(name, nullptr, &read);
    if (!v) return fallback;
    if (auto n = parse_whole(v)) return *n;
    refuse(read, v, "a positive whole number");
    return fallback;
}

std::string seconds_text(std::chrono::milliseconds d) {
    // 1500 gives `1.500`, cut to `1.5`. For 10000 the point in `10.000` stops the loop before it
    // reaches the zero of 10.
    std::string text = fmt::format("{}.{:03}", d.count() / 1000, d.count() % 1000);
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
    return text;
}

}  // namespace util::env
