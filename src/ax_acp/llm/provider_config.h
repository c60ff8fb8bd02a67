// The model service of the built-in agent: base address, model, optional key, kind.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ax_acp {

enum class ProviderKind : std::uint8_t { VeltCloud = 0, OpenAi = 1, Local = 2 };

// "velt", "openai", "local": how log records name a kind.
std::string_view display_name(ProviderKind kind);

struct ProviderConfig {
    std::string base_url;  // never ends with "/"; empty for Local
    std::string model;
    std::optional<std::string> api_key;  // always absent for Local
    ProviderKind kind = ProviderKind::VeltCloud;

    bool operator==(const ProviderConfig&) const = default;
};

}  // namespace ax_acp
