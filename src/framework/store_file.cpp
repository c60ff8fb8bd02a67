/*
 * Turns a store's JSON object into file text and back. load_store_file opens the folder, then the
 * file inside it, checks type and size on the open descriptor, and passes the bytes to
 * parse_store_text. A failure to open, read or parse ends in an empty object, so callers get no
 * error to handle.
 */
#include "framework/store_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include <nlohmann/json.hpp>

#include "log/log.h"
#include "sys/read_file.h"
#include "sys/unique_fd.h"
#include "util/json_bounded.h"
#include "util/json_text.h"
#include "util/limits.h"
#include "util/os_error.h"

namespace framework {

std::string store_text(const nlohmann::ordered_json& object) {
    if (!object.is_object() || object.empty()) return "{}";
    std::string out = "{\n";
    bool first = true;
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!first) out += ",\n";
        first = false;
        out += "  ";
        out += util::json_string(it.key());
        out += ": ";
        // Invalid UTF-8 is replaced rather than thrown on. member_text_size in store.cpp repeats
        // these arguments to predict the size.
        out += it.value().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    out += "\n}";
    return out;
}

nlohmann::ordered_json parse_store_text(std::string_view text) {
    util::JsonBounds bounds;
    // The store's own object is one level around the values, so a value 127 deep sits in a text
    // 128 deep and still loads.
    bounds.recursion_limit = kStoreMaxDepth + 1;
    auto parsed = util::parse_bounded_ordered(text, bounds);
    if (!parsed.value || !parsed.value->is_object()) return nlohmann::ordered_json::object();
    return std::move(*parsed.value);
}

nlohmann::ordered_json load_store_file(const std::filesystem::path& path) {
    // A bare file name has an empty parent path, which open() would reject.
    const auto folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    sys::UniqueFd dir(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return nlohmann::ordered_json::object();
    auto text = [&]() -> util::Expected<std::string, int> {
        // The store's own name is never followed as a link, and nothing blocks on a FIFO.
        sys::UniqueFd fd(
            ::openat(dir.get(), path.filename().c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
        if (!fd) return util::unexpected(errno);
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0) return util::unexpected(errno);
        if (!S_ISREG(st.st_mode)) return util::unexpected(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
        // The size is checked before a byte is read.
        if (static_cast<unsigned long long>(st.st_size) > util::limits::store_max_bytes())
            return util::unexpected(EFBIG);
        // The limit is passed again because the file can grow after fstat.
        return sys::read_to_end(fd.get(), util::limits::store_max_bytes(), static_cast<std::size_t>(st.st_size));
    }();
    if (!text) {
        // A store that was never saved has no file yet, so ENOENT is not logged.
        if (text.error() != ENOENT)
            vlog::warn("vorel_framework::store", "Store {} is unreadable and starts empty: {}", path.string(),
                       util::os_error_text(text.error()));
        return nlohmann::ordered_json::object();
    }
    return parse_store_text(*text);
}

}  // namespace framework
