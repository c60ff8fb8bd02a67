// The one way a command's answer and its failure become JSON text for the page.
// Answers: text as a JSON string, flags, null (void, std::nullopt), JSON values, and
// records through their own `to_json` (found by ADL; it answers JSON text or a JSON value).
// Failures: CommandError in its serialised form, a text as a JSON string, another record
// (the service's ErrorResponse) through its `to_json`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "command/command_error.h"
#include "util/expected.h"
#include "util/json_text.h"

namespace command {

// An answer that is JSON text already (a listing written directly, a fixed value).
struct JsonText {
    std::string text;
};

// The failure families of the registry.
enum class Family { CommandError, ErrorResponse, Text, None };

inline std::string encode(const std::string& text) { return util::json_string(text); }
inline std::string encode(bool flag) { return flag ? "true" : "false"; }
inline std::string encode(std::int32_t n) { return std::to_string(n); }
inline std::string encode(std::int64_t n) { return std::to_string(n); }
inline std::string encode(std::uint16_t n) { return std::to_string(n); }
inline std::string encode(std::uint32_t n) { return std::to_string(n); }
inline std::string encode(std::uint64_t n) { return std::to_string(n); }
inline std::string encode(std::nullptr_t) { return "null"; }
inline std::string encode(const JsonText& j) { return j.text; }
inline std::string encode(const nlohmann::json& j) { return util::json_text(j); }
inline std::string encode(const nlohmann::ordered_json& j) { return util::json_text(j); }
inline std::string encode(const CommandError& e) { return e.to_json(); }

template <class T>
    requires requires(const T& t) { to_json(t); }
std::string encode(const T& value) {
    auto j = to_json(value);
    if constexpr (std::is_same_v<decltype(j), std::string>)
        return j;
    else
        return util::json_text(j);
}

template <class T>
std::string encode(const std::optional<T>& v) {
    if (!v) return "null";
    return encode(*v);
}

// What a body's return type says about the command: its answer, its failure and family.
template <class R>
struct Outcome {
    static constexpr Family family = Family::None;
    static bool ok(const R&) { return true; }
    static std::string answer(const R& r) { return encode(r); }
    static std::string failure(const R&) { return "null"; }
};
template <class T, class E>
struct Outcome<util::Expected<T, E>> {
    static constexpr Family family = std::is_same_v<E, CommandError> ? Family::CommandError
                                     : std::is_same_v<E, std::string> ? Family::Text
                                                                      : Family::ErrorResponse;
    static bool ok(const util::Expected<T, E>& r) { return r.has_value(); }
    static std::string answer(const util::Expected<T, E>& r) {
        if constexpr (std::is_void_v<T>)
            return "null";
        else
            return encode(*r);
    }
    static std::string failure(const util::Expected<T, E>& r) { return encode(r.error()); }
};

// The failure value of an unexpected fault (a body that threw, a command not yet built)
// in the family's own form: CommandError `Workspace`, an error record with code 0
// ("Unknown"), or a plain text.
std::string failure_in_family(Family family, const std::string& sentence);

}  // namespace command
