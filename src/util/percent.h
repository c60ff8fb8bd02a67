// Percent-escapes ("%2d") replaced by the bytes they stand for; a "%" that two hex
// digits do not follow stays as it is, and "+" is no space.
#pragma once

#include <string>
#include <string_view>

#include "util/hex.h"

namespace util {

inline std::string percent_decoded(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

}  // namespace util
