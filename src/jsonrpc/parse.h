// Parses one message text with a nesting limit, so a hostile peer cannot exhaust
// the stack; invalid UTF-8 is a syntax error.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "jsonrpc/error.h"

namespace jsonrpc {

inline constexpr std::size_t kMaxNesting = 128;

std::optional<Json> parse_message(std::string_view text, std::size_t max_nesting = kMaxNesting);

}  // namespace jsonrpc
