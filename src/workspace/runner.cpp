/*
 * Converts runners and deployment methods between enum, 8-bit number and text, and guesses a
 * folder's runner from its marker files. Reading JSON goes through decode_u8_variant, which checks
 * the 0 to 255 range and then calls the matching from-number function, so that function alone
 * decides which numbers are variants.
 */
#include "workspace/runner.h"

#include "util/json_encode.h"

#include <sys/stat.h>

#include <fmt/format.h>

namespace workspace {

void encode_value(util::jenc::Writer& w, Runner r) { w.number(std::uint64_t{static_cast<uint8_t>(r)}); }
void encode_value(util::jenc::Writer& w, DeploymentMethod m) { w.number(std::uint64_t{static_cast<uint8_t>(m)}); }

util::jdec::Status decode_value(const util::jdec::Value& v, Runner& out) {
    return decode_u8_variant(v, out, runner_from_number);
}
util::jdec::Status decode_value(const util::jdec::Value& v, DeploymentMethod& out) {
    return decode_u8_variant(v, out, deployment_method_from_number);
}

util::Expected<Runner, service::ErrorResponse> detect_runner(const std::filesystem::path& folder) {
    // The order settles mixed folders: one with both package.json and Cargo.toml is NodeJs. Static
    // and Monorepo have no marker and are not detected here.
    static constexpr std::pair<const char*, Runner> kMarkers[] = {
        {"package.json", Runner::NodeJs},
        {"Gemfile", Runner::Ruby},
        {"Package.swift", Runner::Swift},
        {"Cargo.toml", Runner::Rust},
    };
    for (const auto& [marker, runner] : kMarkers) {
        struct stat st {};
        // Any stat failure, a denied access included, counts as an absent marker.
        if (::stat((folder / marker).c_str(), &st) == 0) return runner;
    }
    return util::unexpected(service::ErrorResponse{
        service::ErrorCode::UnsupportedRunner, service::error_code_message(service::ErrorCode::UnsupportedRunner)});
}

std::string_view runner_name(Runner r) {
    switch (r) {
        case Runner::NodeJs: return "NodeJs";
        case Runner::Static: return "Static";
        case Runner::Ruby: return "Ruby";
        case Runner::Swift: return "Swift";
        case Runner::Rust: return "Rust";
        case Runner::Monorepo: return "Monorepo";
    }
    // Reached only by a value outside the enumerators, which a cast can produce.
    return "Monorepo";
}

std::string_view deployment_method_name(DeploymentMethod m) {
    return m == DeploymentMethod::Git ? "Git" : "Rsync";
}

util::Expected<Runner, std::string> runner_from_number(uint8_t n) {
    switch (n) {
        // The cast follows the check, so 5 to 254 never become a Runner; 7, for example, is
        // refused with the list below. A new enumerator needs its number here and in that text.
        case 0: case 1: case 2: case 3: case 4: case 255: return static_cast<Runner>(n);
        default: break;
    }
    return util::unexpected(
        fmt::format("invalid value: {}, expected one of: {}, {}, {}, {}, {}, {}", n, 0, 1, 2, 3, 4, 255));
}

util::Expected<DeploymentMethod, std::string> deployment_method_from_number(uint8_t n) {
    if (n <= 1) return static_cast<DeploymentMethod>(n);
    return util::unexpected(fmt::format("invalid value: {}, expected {} or {}", n, 0, 1));
}

}  // namespace workspace
