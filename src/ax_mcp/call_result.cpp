/*
 * Decides whether an answer to tools/call may be read as a tool-call result. Small predicates over
 * JSON build on each other, from single members through content items up to is_call_tool_result,
 * and one item that fails rejects the whole answer. Nothing is changed or stored, and members that
 * no check names are ignored. mcp_result_to_text depends on this: after a pass it reads members
 * without testing their types again.
 */
#include "ax_mcp/call_result.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <string_view>

namespace ax_mcp {

namespace {

// A member that may be left out; when present (null included) it must pass `check`.
template <class Check>
bool optional_member(const Json& object, const char* key, Check check) {
    auto it = object.find(key);
    // find gives end() for a value that is not an object as well, so a list would pass here as if
    // the member were absent. Callers therefore test is_object first.
    return it == object.end() || check(*it);
}

bool is_string(const Json& v) { return v.is_string(); }
bool is_object(const Json& v) { return v.is_object(); }

bool string_member(const Json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string();
}

bool one_of(const Json& v, std::initializer_list<std::string_view> allowed) {
    return v.is_string() &&
           std::find(allowed.begin(), allowed.end(), v.get_ref<const std::string&>()) != allowed.end();
}

template <class Check>
bool list_of(const Json& v, Check check) {
    // all_of is true for an empty list, so "content": [] passes.
    return v.is_array() && std::all_of(v.begin(), v.end(), check);
}

// A safe integer in the sense of the script the SDK runs on: at most 2^53 - 1 either way.
bool is_safe_integer(const Json& v) {
    constexpr double kMax = 9007199254740991.0;
    if (v.is_number_integer()) {
        // Unsigned values are compared as such: 18446744073709551615 read as int64_t would become
        // -1 and pass.
        if (v.is_number_unsigned()) return v.get<std::uint64_t>() <= 9007199254740991ULL;
        const auto n = v.get<std::int64_t>();
        return n >= -9007199254740991LL && n <= 9007199254740991LL;
    }
    if (!v.is_number_float()) return false;
    const double d = v.get<double>();
    // A whole number written as 3.0 is stored as a float and passes; 3.5 fails because trunc gives
    // 3.
    return std::isfinite(d) && std::trunc(d) == d && std::fabs(d) <= kMax;
}

// What the script's atob takes: the forgiving base64 decoding of the web platform
// (ASCII white space dropped, one or two "=" at the end of a whole quantum).
bool is_base64(const Json& v) {
    if (!v.is_string()) return false;
    const std::string& text = v.get_ref<const std::string&>();
    auto space = [](char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; };
    const auto n = static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [&](char c) { return !space(c); }));
    std::size_t pad = 0;
    // Padding counts only when the characters other than white space fill whole groups of four.
    // "QQ==" has n = 4 and pad = 2, so two characters are checked and it passes; "QQ=" has n = 3,
    // pad stays 0, and its "=" fails the alphabet test below. The cap of two makes "Q===" fail the
    // same way.
    if (n % 4 == 0)
        for (auto it = text.rbegin(); it != text.rend() && pad < 2; ++it) {
            if (space(*it)) continue;
            if (*it != '=') break;
            ++pad;
        }
    // One character left over carries 6 bits, too few for a byte: "QQQQQ" gives 5 % 4 == 1 and
    // fails, while unpadded "QQ" passes.
    if ((n - pad) % 4 == 1) return false;
    std::size_t seen = 0;
    for (char c : text) {
        if (space(c)) continue;
        if (seen++ == n - pad) break;
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/'))
            return false;
    }
    return true;
}

bool digits(std::string_view s, std::size_t at, std::size_t n) {
    if (at + n > s.size()) return false;
    return std::all_of(s.begin() + at, s.begin() + at + n, [](char c) { return c >= '0' && c <= '9'; });
}

// Has no test of bounds or characters, so digits must have accepted the same range before.
int number_at(std::string_view s, std::size_t at, std::size_t n) {
    int out = 0;
    for (std::size_t i = at; i < at + n; ++i) out = out * 10 + (s[i] - '0');
    return out;
}

// "YYYY-MM-DDTHH:MM[:SS[.fraction]]" then "Z" or "+HH:MM"/"-HH:MM": the SDK's ISO
// date-time with an offset, real calendar days only.
bool is_date_time(const Json& v) {
    if (!v.is_string()) return false;
    const std::string_view s = v.get_ref<const std::string&>();
    // The size test stands before the first plain index, and digits checks its own bounds, so a
    // short string is turned down without reading past its end.
    if (!digits(s, 0, 4) || s.size() < 16 || s[4] != '-' || !digits(s, 5, 2) || s[7] != '-' || !digits(s, 8, 2) ||
        s[10] != 'T' || !digits(s, 11, 2) || s[13] != ':' || !digits(s, 14, 2))
        return false;
    const int year = number_at(s, 0, 4), month = number_at(s, 5, 2), day = number_at(s, 8, 2);
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month is tested first because it indexes kDays. For 2024-02-29 the limit is 28 + 1, so
    // it passes; 1900 divides by 100 but not by 400, so 1900-02-29 fails.
    if (month < 1 || month > 12 || day < 1 || day > kDays[month - 1] + (month == 2 && leap ? 1 : 0)) return false;
    if (number_at(s, 11, 2) > 23 || number_at(s, 14, 2) > 59) return false;
    std::size_t at = 16;
    if (at < s.size() && s[at] == ':') {
        if (!digits(s, at + 1, 2) || number_at(s, at + 1, 2) > 59) return false;
        at += 3;
        if (at < s.size() && s[at] == '.') {
            const std::size_t start = ++at;
            while (at < s.size() && s[at] >= '0' && s[at] <= '9') ++at;
            // A dot needs at least one digit after it: "10:00:00.Z" leaves `at` on `start` and
            // fails.
            if (at == start) return false;
        }
    }
    // What is left must be the zone and nothing more. Without a zone the rest is empty and fails
    // the length test.
    const std::string_view zone = s.substr(at);
    if (zone == "Z") return true;
    return zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && digits(zone, 1, 2) && zone[3] == ':' &&
           digits(zone, 4, 2);
}

bool is_annotations(const Json& v) {
    return v.is_object() &&
           optional_member(v, "audience", [](const Json& a) {
               return list_of(a, [](const Json& r) { return one_of(r, {"user", "assistant"}); });
           }) &&
           optional_member(v, "priority",
                           [](const Json& p) { return p.is_number() && p.get<double>() >= 0 && p.get<double>() <= 1; }) &&
           optional_member(v, "lastModified", is_date_time);
}

bool is_icon(const Json& v) {
    return v.is_object() && string_member(v, "src") && optional_member(v, "mimeType", is_string) &&
           optional_member(v, "sizes", [](const Json& s) { return list_of(s, is_string); }) &&
           optional_member(v, "theme", [](const Json& t) { return one_of(t, {"light", "dark"}); });
}

// What every content item may carry.
bool common_members(const Json& item) {
    return optional_member(item, "annotations", is_annotations) && optional_member(item, "_meta", is_object);
}

// One of the two bodies is enough: beside a string `text` the blob is not looked at, and a valid
// blob makes up for a `text` of another type.
bool is_resource_contents(const Json& v) {
    return v.is_object() && string_member(v, "uri") && optional_member(v, "mimeType", is_string) &&
           optional_member(v, "_meta", is_object) &&
           (string_member(v, "text") || (v.contains("blob") && is_base64(v.at("blob"))));
}

bool is_content_item(const Json& item) {
    if (!item.is_object() || !string_member(item, "type") || !common_members(item)) return false;
    const std::string& type = item.at("type").get_ref<const std::string&>();
    if (type == "text") return string_member(item, "text");
    if (type == "image" || type == "audio")
        return item.contains("data") && is_base64(item.at("data")) && string_member(item, "mimeType");
    if (type == "resource") return item.contains("resource") && is_resource_contents(item.at("resource"));
    if (type == "resource_link")
        return string_member(item, "name") && string_member(item, "uri") && optional_member(item, "title", is_string) &&
               optional_member(item, "icons", [](const Json& i) { return list_of(i, is_icon); }) &&
               optional_member(item, "description", is_string) && optional_member(item, "mimeType", is_string) &&
               optional_member(item, "size", [](const Json& n) { return n.is_number(); });
    // An unknown type fails its item and, through list_of, the whole result, so render_item is
    // left with "resource" as its last case.
    return false;
}

bool is_result_meta(const Json& v) {
    return v.is_object() &&
           optional_member(v, "progressToken", [](const Json& t) { return t.is_string() || is_safe_integer(t); }) &&
           optional_member(v, "io.modelcontextprotocol/related-task",
                           [](const Json& t) { return t.is_object() && string_member(t, "taskId"); });
}

}  // namespace

// No member is required: {} passes, and mcp_result_to_text turns it into "(no output)".
bool is_call_tool_result(const Json& result) {
    return result.is_object() && optional_member(result, "content", [](const Json& c) { return list_of(c, is_content_item); }) &&
           optional_member(result, "structuredContent", is_object) &&
           optional_member(result, "isError", [](const Json& e) { return e.is_boolean(); }) &&
           optional_member(result, "_meta", is_result_meta);
}

}  // namespace ax_mcp
