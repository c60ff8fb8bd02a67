// Parses one message text with a nesting limit, so a hostile peer cannot exhaust
// the stack; invalid UTF-8 is a syntax error. Numeric ids that only a float could
// hold (beyond 64 bits, or written with a fraction or exponent) are also given by
// their exact source text, so an answer can echo them unchanged.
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
