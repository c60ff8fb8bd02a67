#include "http/charset.h"

#include <iconv.h>

#include <cerrno>

#include "http/headers.h"
#include "util/utf8.h"

namespace http {

namespace {

bool is_utf8_label(std::string_view cs) { return cs == "utf-8" || cs == "utf8" || cs == "unicode-1-1-utf-8"; }

// Converts with iconv; nullopt when the charset is unknown to it.
std::optional<std::string> convert(std::string_view body, const std::string& charset) {
    iconv_t cd = iconv_open("UTF-8", charset.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    std::string out;
    out.reserve(body.size() + body.size() / 2);
    char* in = const_cast<char*>(body.data());
    std::size_t in_left = body.size();
    char buf[4096];
    while (in_left > 0) {
        char* o = buf;
        std::size_t o_left = sizeof buf;
        std::size_t r = iconv(cd, &in, &in_left, &o, &o_left);
        out.append(buf, static_cast<std::size_t>(o - buf));
        if (r == static_cast<std::size_t>(-1)) {
            if (errno == E2BIG) continue;
            // An invalid or truncated sequence: one replacement character, skip a byte.
            out += "\xEF\xBF\xBD";
            ++in;
            --in_left;
        }
    }
    iconv_close(cd);
    return out;
}

}  // namespace

std::string decode_text(std::string_view body, std::optional<std::string_view> content_type) {
    std::optional<std::string> cs = content_type ? charset_of(*content_type) : std::nullopt;
    if (cs && !is_utf8_label(*cs)) {
        // Web content labelled Latin-1 or ASCII is Windows-1252 in practice.
        std::string name = (*cs == "iso-8859-1" || *cs == "latin1" || *cs == "us-ascii" || *cs == "ascii")
                               ? std::string("WINDOWS-1252")
                               : *cs;
        if (auto converted = convert(body, name)) return util::utf8_lossy(*converted);
    }
    // A UTF-8 byte-order mark is not part of the text.
    if (body.starts_with("\xEF\xBB\xBF")) body.remove_prefix(3);
    return util::utf8_lossy(body);
}

}  // namespace http
