// Unicode's default lower-casing of UTF-8 text: each scalar's own lower-case mapping,
// "İ" (U+0130) as "i" with a combining dot above, and a capital sigma that ends a word
// as the final "ς". No language's tailoring applies. Ill-formed bytes become U+FFFD.
#pragma once

#include <string>
#include <string_view>

namespace util {

std::string to_lower(std::string_view s);

}  // namespace util
