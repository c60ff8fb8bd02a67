/*
 * Converts the shared command arguments between their wire form and C++ types. One name table per
 * enumeration serves both directions: decoding turns a name into its index and then the
 * enumerator, and wire_name indexes the same table with the enumerator. The redirect query is
 * decoded as a record instead, field by field.
 */
#include "command/arg_types.h"

#include <vector>

#include "util/json_decode.h"

namespace command {

namespace {

// The order in these tables must match the enumerators in the header, since the position is the
// value. A new enumerator needs its name at the same index, or wire_name reads the wrong entry or
// runs past the end.
const std::vector<std::string_view> kEnvironments{"Dev", "Production"};
const std::vector<std::string_view> kBackends{"vorel-code", "velt-code", "claude"};
const std::vector<std::string_view> kClaudeModes{"subscription", "api-key"};
const std::vector<std::string_view> kOauthProviders{"github", "gitlab"};

// For example, "velt-code" is found at index 1 and becomes Backend::VeltCode. On a refusal the
// output is left untouched.
template <class E>
util::jdec::Status decode_enum(const util::jdec::Value& v, const std::vector<std::string_view>& names, E& out) {
    auto index = util::jdec::decode_variant(v, names);
    if (!index) return util::unexpected(std::move(index).error());
    out = static_cast<E>(*index);
    return {};
}

}  // namespace

std::string_view wire_name(Environment v) { return kEnvironments[static_cast<std::size_t>(v)]; }
std::string_view wire_name(Backend v) { return kBackends[static_cast<std::size_t>(v)]; }
std::string_view wire_name(ClaudeMode v) { return kClaudeModes[static_cast<std::size_t>(v)]; }
std::string_view wire_name(OauthProvider v) { return kOauthProviders[static_cast<std::size_t>(v)]; }

util::jdec::Status decode_value(const util::jdec::Value& v, Environment& out) { return decode_enum(v, kEnvironments, out); }
util::jdec::Status decode_value(const util::jdec::Value& v, Backend& out) { return decode_enum(v, kBackends, out); }
util::jdec::Status decode_value(const util::jdec::Value& v, ClaudeMode& out) { return decode_enum(v, kClaudeModes, out); }
util::jdec::Status decode_value(const util::jdec::Value& v, OauthProvider& out) {
    return decode_enum(v, kOauthProviders, out);
}

// The order of this list also fixes which element of the array form fills which field.
util::jdec::Status decode_value(const util::jdec::Value& v, OauthRedirect& out) {
    using util::jdec::field;
    return util::jdec::decode_record(v, "struct OauthRedirect",
                                     {
                                         field("code", out.code),
                                         field("scope", out.scope),
                                         field("authuser", out.authuser),
                                         field("prompt", out.prompt),
                                     });
}

}  // namespace command
