// UTF-8 checks for texts that come from the file system: paths are bytes on Linux,
// but the answers sent to the page are JSON text.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace ssh {

bool is_valid_utf8(std::string_view bytes);

// Each maximal ill-formed subsequence becomes one U+FFFD; valid text passes unchanged.
std::string utf8_lossy(std::string_view bytes);

inline std::string path_text_lossy(const std::filesystem::path& p) { return utf8_lossy(p.native()); }

}  // namespace ssh
