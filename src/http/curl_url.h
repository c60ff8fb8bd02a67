// Inside the HTTP layer only: an owned libcurl URL handle.
#pragma once

#include <curl/curl.h>

#include <optional>
#include <string>

namespace http::detail {

struct UrlHandle {
    CURLU* h = curl_url();
    UrlHandle() = default;
    UrlHandle(const UrlHandle&) = delete;
    ~UrlHandle() { curl_url_cleanup(h); }
    std::optional<std::string> get(CURLUPart part, unsigned flags = 0) const {
        char* out = nullptr;
        if (curl_url_get(h, part, &out, flags) != CURLUE_OK) return std::nullopt;
        std::string s(out);
        curl_free(out);
        return s;
    }
};

}  // namespace http::detail
