/*
 * Splits a URL into its parts with libcurl and decodes form-style query strings. parse_url does
 * not ask libcurl to decode, so its query still has its escapes when given to parse_form_query.
 */
#include "http/url.h"
#include "util/hex.h"

#include "http/curl_url.h"

namespace http {

std::optional<UrlParts> parse_url(const std::string& url) {
    detail::UrlHandle u;
    // The flag accepts schemes libcurl itself cannot transfer.
    if (curl_url_set(u.h, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return std::nullopt;
    UrlParts p;
    p.scheme = u.get(CURLUPART_SCHEME).value_or("");
    p.host = u.get(CURLUPART_HOST).value_or("");
    // No default is filled in: a URL that names no port leaves this empty.
    p.port = u.get(CURLUPART_PORT);
    p.path = u.get(CURLUPART_PATH).value_or("/");
    p.query = u.get(CURLUPART_QUERY);
    p.fragment = u.get(CURLUPART_FRAGMENT);
    return p;
}

namespace {
std::string form_decode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '+') {
            // A percent sign without two hex digits after it is kept as it is. "%41" gives 4 * 16
            // + 1 = 65, "A".
            out += ' ';
        } else if (s[i] == '%' && i + 2 < s.size() && util::hex_value(s[i + 1]) >= 0 &&
                   util::hex_value(s[i + 2]) >= 0) {
            out += static_cast<char>(util::hex_value(s[i + 1]) * 16 + util::hex_value(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}
}  // namespace

std::vector<std::pair<std::string, std::string>> parse_form_query(std::string_view query) {
    std::vector<std::pair<std::string, std::string>> out;
    while (!query.empty()) {
        auto amp = query.find('&');
        std::string_view piece = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
        if (piece.empty()) continue;
        auto eq = piece.find('=');
        // Splitting comes before decoding, so "a%26b=1" yields the name "a&b". Only the first
        // equals sign separates; without one the value is empty.
        out.emplace_back(form_decode(piece.substr(0, eq)),
                         eq == std::string_view::npos ? std::string() : form_decode(piece.substr(eq + 1)));
    }
    return out;
}

}  // namespace http
