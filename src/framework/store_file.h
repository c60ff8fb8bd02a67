// The file form of a key-value store: one JSON object, one member per line with each
// value compact, so the size is linear in the content however deep a value nests.
// Reading is bounded: the file's size (util/limits.h), how deep values nest, and time
// linear in the number of members. Anything unreadable reads as an empty object.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace framework {

// Values in a store nest at most this deep, as the strict decoder allows.
inline constexpr std::size_t kStoreMaxDepth = 127;

std::string store_text(const nlohmann::ordered_json& object);

// The object a store text holds; empty when it is malformed, too deep or not an
// object. A name given twice keeps its first place and takes the last value.
nlohmann::ordered_json parse_store_text(std::string_view text);

// The object a store file holds. The file is opened without following a link at its
// own name and never blocks (a FIFO reads as unreadable); a missing, oversized or
// non-regular file gives an empty object.
nlohmann::ordered_json load_store_file(const std::filesystem::path& path);

}  // namespace framework
