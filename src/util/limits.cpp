/*
 * Each limit is looked up again at every call and nothing is kept here between calls; a default is
 * mebibytes shifted left by 20, so 4 << 20 is 4,194,304 bytes.
 */
#include "util/limits.h"

#include "util/env_setting.h"

namespace util::limits {

std::size_t store_max_bytes() { return util::env::whole("VOREL_STORE_MAX_BYTES", std::size_t{4} << 20); }
std::size_t registry_max_bytes() { return util::env::whole("VOREL_REGISTRY_MAX_BYTES", std::size_t{16} << 20); }
std::size_t text_file_max_bytes() { return util::env::whole("VOREL_TEXT_FILE_MAX_BYTES", std::size_t{10} << 20); }
std::size_t session_file_max_bytes() { return util::env::whole("VOREL_SESSION_MAX_BYTES", std::size_t{64} << 20); }
std::size_t git_filter_max_bytes() { return util::env::whole("VOREL_GIT_FILTER_MAX_BYTES", std::size_t{256} << 20); }

}  // namespace util::limits
