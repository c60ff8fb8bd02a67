// Unicode helpers over UTF-8 bytes for names and slugs: White_Space trimming, scalar
// counts and lower-casing (validity and lossy conversion are util/utf8.h).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "util/lower_case.h"
#include "util/utf8.h"

namespace workspace::text {

using util::to_lower;
using util::trim_white_space;

// Number of Unicode scalar values in valid UTF-8.
size_t scalar_count(std::string_view s);

// True when a scalar is U+0000..U+001F or U+007F..U+009F.
bool has_control_character(std::string_view s);

}  // namespace workspace::text
