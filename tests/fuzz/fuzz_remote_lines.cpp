// The server's progress lines as shown: any bytes, in pieces cut where the first byte
// says. The text stays within its bound, is valid UTF-8 and holds no control
// character but the line feeds between its lines.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "git/remote_lines.h"
#include "util/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const size_t step = data[0] + 1;
    const std::string_view raw(reinterpret_cast<const char*>(data) + 1, size - 1);
    git::RemoteLines lines;
    for (size_t at = 0; at < raw.size(); at += step) lines.add(raw.substr(at, step));
    const std::string text = lines.text();
    constexpr size_t bound = git::RemoteLines::kMaxBytes + (git::RemoteLines::kMaxLines + 1) * 9 + 3;
    if (text.size() > bound || !util::is_valid_utf8(text)) __builtin_trap();
    for (unsigned char ch : text)
        if ((ch < 0x20 && ch != '\n') || ch == 0x7f) __builtin_trap();
    return 0;
}
