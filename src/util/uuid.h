// UUIDs: random (version 4) generation and parsing of the usual text forms
// (hyphenated, 32 plain hex digits, "{...}" and "urn:uuid:..."; hex digits in any case).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace util {

class Uuid {
public:
    using Bytes = std::array<std::uint8_t, 16>;

    Uuid() = default;  // the nil UUID
    explicit Uuid(const Bytes& bytes) : bytes_(bytes) {}

    // A random version 4 UUID from the operating system's cryptographic generator.
    static Uuid new_v4();
    static std::optional<Uuid> parse(std::string_view text);

    const Bytes& bytes() const { return bytes_; }
    // The first four bytes read most significant first (the first eight hex digits).
    std::uint32_t first_field() const;
    // Canonical form: 36 characters, lower-case, groups of 8-4-4-4-12.
    std::string to_string() const;

    bool operator==(const Uuid&) const = default;

private:
    Bytes bytes_{};
};

}  // namespace util
