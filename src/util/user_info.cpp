#include "util/user_info.h"

#include <algorithm>

namespace util {

std::string mask_user_info(std::string_view text) {
    // The authority ends where the path, query or fragment starts, and where the
    // address ends inside a message: white space or a quote.
    static constexpr std::string_view kAuthorityEnd = "/?#\\ \t\r\n'\"`<>";
    std::string out;
    out.reserve(text.size());
    size_t at = 0;
    while (at < text.size()) {
        size_t scheme = text.find("://", at);
        if (scheme == std::string_view::npos) break;
        size_t start = scheme + 3;
        size_t end = text.find_first_of(kAuthorityEnd, start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view authority = text.substr(start, end - start);
        size_t sign = authority.rfind('@');
        out.append(text.substr(at, start - at));
        if (sign != std::string_view::npos) {
            out.append("***");
            out.append(authority.substr(sign));
        } else {
            out.append(authority);
        }
        at = end;
    }
    out.append(text.substr(std::min(at, text.size())));
    return out;
}

}  // namespace util
