// Store files: any bytes load as an object (empty when unreadable), and what a store
// saves loads back to the same object.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "framework/store_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto loaded = framework::parse_store_text(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!loaded.is_object()) __builtin_trap();
    const std::string saved = framework::store_text(loaded);
    auto again = framework::parse_store_text(saved);
    if (framework::store_text(again) != saved) __builtin_trap();
    return 0;
}
