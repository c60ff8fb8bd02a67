/*
 * Gives a command typed access to its call's arguments and words the refusals. A getter looks its
 * key up in the payload, decodes the value, and on failure returns text naming both the key and
 * the command. Absence is kept apart from failure, so an optional argument can be left out while a
 * malformed one is still refused.
 */
#include "command/args.h"

#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace command {

CommandArgs::CommandArgs(std::string_view command, util::jdec::Value payload)
    : command_(command), payload_(payload) {}

// Built without a payload, so any later lookup ends in the bytes-payload refusal.
CommandArgs CommandArgs::bytes_payload(std::string_view command) { return CommandArgs(command); }

std::string CommandArgs::refusal(std::string_view key, std::string_view reason) const {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command_, reason);
}

std::string CommandArgs::refusal(std::string_view key, const util::jdec::DecodeError& reason) const {
    return refusal(key, reason.text());
}

// The command and key appear twice, once in the outer wrapper: for key id of command open the text
// is "invalid args `id` for command `open`: command open missing required key id".
std::string CommandArgs::missing_key(std::string_view key) const {
    return refusal(key, fmt::format("command {} missing required key {}", command_, key));
}

// There are three outcomes: an error when the call carried bytes, an empty optional when the key
// is absent, and otherwise the value. An absent key is not an error here, so the caller decides
// whether it was required.
ArgResult<std::optional<util::jdec::Value>> CommandArgs::lookup(std::string_view key) const {
    if (!payload_)
        return util::unexpected(refusal(
            key, fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", command_,
                             key)));
    // Keys match exactly; a payload that is not an object has no keys.
    return payload_->find(key);
}

ArgResult<std::string> CommandArgs::text(std::string_view key) const { return get<std::string>(key); }

ArgResult<std::optional<std::string>> CommandArgs::optional_text(std::string_view key) const {
    return get<std::optional<std::string>>(key);
}

ArgResult<bool> CommandArgs::flag(std::string_view key) const { return get<bool>(key); }

ArgResult<std::int32_t> CommandArgs::integer(std::string_view key) const { return get<std::int32_t>(key); }

ArgResult<std::optional<std::uint64_t>> CommandArgs::optional_count(std::string_view key) const {
    auto found = lookup(key);
    if (!found) return util::unexpected(std::move(found).error());
    // The first test covers a missing key and the second an explicit null; both mean that no count
    // was given, which differs from a count of 0.
    if (!*found || (*found)->is_null()) return std::optional<std::uint64_t>{};
    std::uint64_t n = 0;
    // The full 64-bit range is accepted, and a refusal is wrapped so that it names the key.
    if (auto st = util::jdec::decode_unsigned(**found, std::numeric_limits<std::uint64_t>::max(), "usize", n); !st)
        return util::unexpected(refusal(key, st.error()));
    return std::optional<std::uint64_t>{n};
}

ArgResult<nlohmann::json> CommandArgs::any_json(std::string_view key) const { return get<nlohmann::json>(key); }

std::string state_not_managed_text(std::string_view key, std::string_view command) {
    return fmt::format(
        "state not managed for field `{}` on command `{}`. You must call `.manage()` before using this command", key,
        command);
}

// The key is fixed here in the page's camel-case spelling, and since keys match exactly, another
// spelling would count as missing.
ArgResult<OauthRedirect> oauth_redirect_from_command(const CommandArgs& args) {
    return args.get<OauthRedirect>("oauthRedirect");
}

ArgResult<ClaudeMode> claude_mode_from_command(const CommandArgs& args) { return args.get<ClaudeMode>("mode"); }

ArgResult<Backend> backend_from_command(const CommandArgs& args) { return args.get<Backend>("backend"); }


}  // namespace command
