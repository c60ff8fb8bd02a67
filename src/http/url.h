// Parsing of absolute addresses and of form-encoded query strings.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace http {

struct UrlParts {
    std::string scheme;  // lower case
    std::string host;
    std::optional<std::string> port;
    std::string path;
    std::optional<std::string> query;     // without "?", still encoded
    std::optional<std::string> fragment;  // without "#"
};

std::optional<UrlParts> parse_url(const std::string& url);

// "a=1&b=x+y&c=%41": the pairs in order, "+" read as a space and escapes decoded; a
// pair without "=" has an empty value; empty pieces are skipped.
std::vector<std::pair<std::string, std::string>> parse_form_query(std::string_view query);

}  // namespace http
