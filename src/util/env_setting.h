// Numeric settings from VOREL_* environment variables, all read by one rule:
// - unset or empty: the default, silently;
// - otherwise a positive decimal number with nothing around it: "250", "1.5". A duration
//   may carry a fraction (rounded up to a whole millisecond); a count or a size may not;
// - anything else (junk, a sign, an exponent, 0, a value past the type's range) is
//   refused: the default holds and one warning names the variable, once per process.
// A setting renamed for consistency keeps its old spelling as a second name, read when
// the new one is unset.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace util::env {

// A duration given in seconds (names ending in _S).
std::chrono::milliseconds seconds(const char* name, std::chrono::milliseconds fallback,
                                  const char* old_name = nullptr);
// A duration given in milliseconds (names ending in _MS).
std::chrono::milliseconds milliseconds(const char* name, std::chrono::milliseconds fallback);
// A whole positive number: a count or a size in bytes.
std::size_t whole(const char* name, std::size_t fallback);

// A duration in seconds as a message names it, with no more digits than it has:
// "1", "1.5", "0.25".
std::string seconds_text(std::chrono::milliseconds d);

// The rule itself, for tests: the value `text` stands for in `unit` milliseconds
// (1000 for seconds, 1 for milliseconds), or nothing when the rule refuses it.
std::optional<std::chrono::milliseconds> parse_duration(std::string_view text, long long unit);
std::optional<std::size_t> parse_whole(std::string_view text);

}  // namespace util::env
