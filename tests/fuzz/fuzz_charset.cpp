// Reply bodies turned into text by the charset their Content-Type names. The first
// line of the input is the Content-Type, the rest the body: whatever both hold, the
// text is valid UTF-8, and a body already in UTF-8 comes back unchanged when the type
// names UTF-8 or no charset.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "http/charset.h"
#include "util/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t nl = input.find('\n');
    const std::string_view type = input.substr(0, nl);
    const std::string_view body = nl == std::string_view::npos ? std::string_view() : input.substr(nl + 1);

    const std::string text = http::decode_text(body, type);
    if (!util::is_valid_utf8(text)) __builtin_trap();
    if (!util::is_valid_utf8(http::decode_text(body, std::nullopt))) __builtin_trap();
    if (util::is_valid_utf8(body) && !body.starts_with("\xEF\xBB\xBF")) {
        if (http::decode_text(body, std::nullopt) != body) __builtin_trap();
        if (http::decode_text(body, "text/plain; charset=utf-8") != body) __builtin_trap();
    }
    return 0;
}
