/*
 * Trims an address and lowers its ASCII capitals bytewise, leaving multi-byte UTF-8 characters
 * intact.
 */
#include "account/text.h"

#include "util/utf8.h"

namespace account {

std::string normalise_email(std::string_view text) {
    std::string out(util::trim_white_space(text));
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

}  // namespace account
