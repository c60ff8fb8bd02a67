// The kind of program a project folder holds, detected from marker files, and the
// deployment method; both travel as 8-bit numbers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "service/error_code.h"
#include "util/expected.h"
#include "util/json_decode.h"

namespace util::jenc {
class Writer;
}

namespace workspace {

enum class Runner : uint8_t { NodeJs = 0, Static = 1, Ruby = 2, Swift = 3, Rust = 4, Monorepo = 255 };
enum class DeploymentMethod : uint8_t { Git = 0, Rsync = 1 };

// First marker present directly in `folder` (links followed, a folder of that name
// counts): package.json, Gemfile, Package.swift, Cargo.toml. Without one, the
// service error {2001, "Unsupported runner."}.
util::Expected<Runner, service::ErrorResponse> detect_runner(const std::filesystem::path& folder);

// Enumerator names ("NodeJs", "Monorepo", "Git", ...), the debug text.
std::string_view runner_name(Runner r);
std::string_view deployment_method_name(DeploymentMethod m);

// Reading from an 8-bit number: refuses numbers outside the table with the
// "invalid value: N, expected ..." texts.
util::Expected<Runner, std::string> runner_from_number(uint8_t n);
util::Expected<DeploymentMethod, std::string> deployment_method_from_number(uint8_t n);

// Written as its number; read from an integer of 0 to 255 ("u8" in refusals) that
// names a variant.
void encode_value(util::jenc::Writer& w, Runner r);
void encode_value(util::jenc::Writer& w, DeploymentMethod m);
util::jdec::Status decode_value(const util::jdec::Value& v, Runner& out);
util::jdec::Status decode_value(const util::jdec::Value& v, DeploymentMethod& out);

// A byte-sized number read as "u8" and checked against its variants.
template <class E>
util::jdec::Status decode_u8_variant(const util::jdec::Value& v, E& out,
                                     util::Expected<E, std::string> (*from_number)(uint8_t)) {
    std::uint64_t n = 0;
    if (auto st = util::jdec::decode_unsigned(v, 255, "u8", n); !st) return st;
    auto e = from_number(static_cast<uint8_t>(n));
    if (!e) return util::unexpected(v.error(std::move(e).error()));
    out = *e;
    return {};
}

}  // namespace workspace
