/*
 * Counts and inspects text by decoded scalar, with one shared walk feeding both functions.
 */
#include "workspace/text.h"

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

// Bytes are not counted: "é" as U+00E9 takes two bytes and adds one.
size_t scalar_count(std::string_view s) {
    size_t n = 0;
    for_each_scalar(s, [&](char32_t, size_t, size_t) { ++n; });
    return n;
}

bool has_control_character(std::string_view s) {
    bool found = false;
    for_each_scalar(s, [&](char32_t c, size_t, size_t) {
        // Tested on scalars because bytes 0x80 to 0x9F also occur inside ordinary multi-byte
        // characters.
        if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) found = true;
    });
    return found;
}

}  // namespace workspace::text
