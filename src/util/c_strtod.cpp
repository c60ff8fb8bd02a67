/*
 * Parses a double with strtod_l and one C locale created on first use.
 */
#include "util/c_strtod.h"

#include <locale.h>
#include <stdlib.h>

namespace util {

double c_strtod(const char* text) {
    static const locale_t c_locale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return ::strtod_l(text, nullptr, c_locale);
}

}  // namespace util
