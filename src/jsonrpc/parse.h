// Parses one message text with a nesting limit, so a hostile peer cannot exhaust
// the stack; invalid UTF-8 and NUL bytes are syntax errors, and objects of any width
// are built in linear time. Numeric ids whose value would not write back the same
// (beyond 64 bits or a double, with a fraction or an exponent, or -0) are also given
// by their exact source text, so an answer can echo them unchanged; an id no double
// holds is read as an infinity.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "jsonrpc/error.h"

namespace jsonrpc {

inline constexpr std::size_t kMaxNesting = 128;

// Source texts of such ids: by member index for a batch, at 0 for a single message.
using IdTexts = std::map<std::size_t, std::string>;

std::optional<Json> parse_message(std::string_view text, std::size_t max_nesting = kMaxNesting,
                                  IdTexts* id_texts = nullptr);

}  // namespace jsonrpc
