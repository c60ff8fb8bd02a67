// The small text forms read from outside: RFC 3339 date-times, UUIDs, UTF-8, project
// names, remote and clone addresses, and the masking of user-info in texts. Each
// parser either refuses or gives a value whose own text form parses back to the same
// value; an accepted clone address holds no control character and no leading option.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "git/clone_address.h"
#include "util/rfc3339.h"
#include "util/user_info.h"
#include "util/utf8.h"
#include "util/uuid.h"
#include "workspace/names.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    if (auto t = util::parse_rfc3339(text)) {
        auto back = util::parse_rfc3339(util::format_rfc3339(*t, util::SecondsFormat::Nanos));
        if (!back || *back != *t) __builtin_trap();
    }
    if (auto u = util::Uuid::parse(text)) {
        auto back = util::Uuid::parse(u->to_string());
        if (!back || *back != *u) __builtin_trap();
    }
    const std::string lossy = util::utf8_lossy(text);
    if (!util::is_valid_utf8(lossy)) __builtin_trap();
    if (util::is_valid_utf8(text) && lossy != text) __builtin_trap();

    if (auto name = workspace::validate_project_name(text)) {
        if (!util::is_valid_utf8(*name)) __builtin_trap();
        auto again = workspace::validate_project_name(*name);
        if (!again || *again != *name) __builtin_trap();
    }
    (void)workspace::parse_remote_url(text);

    const std::string masked = util::mask_user_info(text);
    if (masked.size() > text.size() + 3 * (text.size() / 3 + 1) || util::mask_user_info(masked) != masked) __builtin_trap();
    if (!git::clone_address_problem(text)) {
        if (text.empty() || text.size() > git::kCloneAddressMaxBytes || text.front() == '-') __builtin_trap();
        for (unsigned char c : text)
            if (c < 0x20 || c == 0x7f) __builtin_trap();
    }
    (void)git::repo_name_from_url(text);
    return 0;
}
