// Decoding of command arguments by key, as the dispatcher does for every call.
// Each reader answers the value or the complete refusal text that rejects the call:
// "invalid args `{key}` for command `{command}`: {reason}", where the reason is
// "command {command} missing required key {key}", "command {command} expected a value
// for key {key} but the IPC call used a bytes payload", or the decoder's refusal.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include <nlohmann/json_fwd.hpp>

#include "command/arg_types.h"
#include "util/expected.h"
#include "util/json_decode.h"

namespace command {

template <class T>
using ArgResult = util::Expected<T, std::string>;

// The arguments of one call: a JSON payload (normally an object; anything else finds no
// key) or a raw byte body. Borrows the payload, which must outlive it.
class CommandArgs {
public:
    CommandArgs(std::string_view command, util::jdec::Value payload);
    static CommandArgs bytes_payload(std::string_view command);

    std::string_view command() const { return command_; }

    // Kinds of the registry.
    ArgResult<std::string> text(std::string_view key) const;
    ArgResult<std::optional<std::string>> optional_text(std::string_view key) const;
    ArgResult<bool> flag(std::string_view key) const;
    ArgResult<std::int32_t> integer(std::string_view key) const;  // signed 32-bit
    // A non-negative integer ("usize" in refusals); missing or null is absent.
    ArgResult<std::optional<std::uint64_t>> optional_count(std::string_view key) const;
    // Any JSON taken unchanged: missing is refused, null is null.
    ArgResult<nlohmann::json> any_json(std::string_view key) const;

    // Any decodable type: enums (Environment, Backend, ...), records (StoredSetting,
    // OauthRedirect, ...), plain types. std::optional<T> is the optional kind: missing
    // or null gives the empty value.
    template <class T>
    ArgResult<T> get(std::string_view key) const {
        auto found = lookup(key);
        if (!found) return util::unexpected(std::move(found).error());
        if (!*found) {
            if constexpr (util::jdec::is_optional<T>::value)
                return T{};
            else
                return util::unexpected(missing_key(key));
        }
        T out{};
        if (auto st = decode_value(**found, out); !st) return util::unexpected(refusal(key, st.error()));
        return out;
    }

    // The wrapped refusal for `reason` about `key`.
    std::string refusal(std::string_view key, const util::jdec::DecodeError& reason) const;
    std::string refusal(std::string_view key, std::string_view reason) const;

private:
    explicit CommandArgs(std::string_view command) : command_(command) {}
    // The value under `key`; empty when missing; a refusal for a bytes payload.
    ArgResult<std::optional<util::jdec::Value>> lookup(std::string_view key) const;
    std::string missing_key(std::string_view key) const;

    std::string command_;
    std::optional<util::jdec::Value> payload_;
};

// The failure of a context argument whose managed state was never registered.
std::string state_not_managed_text(std::string_view key, std::string_view command);

// The shared decoders of the registry's record and enum arguments.
ArgResult<OauthRedirect> oauth_redirect_from_command(const CommandArgs& args);  // key "oauthRedirect"
ArgResult<ClaudeMode> claude_mode_from_command(const CommandArgs& args);        // key "mode"
ArgResult<Backend> backend_from_command(const CommandArgs& args);               // key "backend"

}  // namespace command
