// strtod in the C locale. JSON numbers use "." whatever the locale: the window's toolkit
// sets the user's locale, under which strtod stops at the "." of "1.5" and reads 1.
#pragma once

namespace util {

double c_strtod(const char* text);

}  // namespace util
