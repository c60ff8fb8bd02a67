#include "util/limits.h"

#include <charconv>
#include <cstdlib>
#include <string_view>

namespace util::limits {

namespace {

std::size_t setting(const char* variable, std::size_t fallback) {
    const char* v = std::getenv(variable);
    if (!v || !*v) return fallback;
    std::string_view text(v);
    std::size_t out = 0;
    auto r = std::from_chars(text.data(), text.data() + text.size(), out);
    if (r.ec != std::errc() || r.ptr != text.data() + text.size() || out == 0) return fallback;
    return out;
}

}  // namespace

std::size_t store_max_bytes() { return setting("VOREL_STORE_MAX_BYTES", std::size_t{4} << 20); }
std::size_t registry_max_bytes() { return setting("VOREL_REGISTRY_MAX_BYTES", std::size_t{16} << 20); }
std::size_t text_file_max_bytes() { return setting("VOREL_TEXT_FILE_MAX_BYTES", std::size_t{10} << 20); }
std::size_t git_filter_max_bytes() { return setting("VOREL_GIT_FILTER_MAX_BYTES", std::size_t{256} << 20); }

}  // namespace util::limits
