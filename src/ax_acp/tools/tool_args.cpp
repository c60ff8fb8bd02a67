/*
 * Turns the model's JSON arguments into typed records, one per workspace tool. `decode_tool_args`
 * creates an empty record and overload resolution on its type picks the matching `decode_into`,
 * which lists the member names and the fields they fill. A decoding failure becomes an error
 * holding only the message, so no half-filled record reaches the caller.
 */
#include "ax_acp/tools/tool_args.h"

#include "util/json_decode.h"

namespace ax_acp {

namespace jdec = util::jdec;

namespace {

// The order of the fields counts when the arguments come as an array: position 0 is `path`,
// position 1 is `line`. Reordering them changes what such a call means.
jdec::Status decode_into(const jdec::Value& v, ReadArgs& a) {
    return jdec::decode_record(v, "struct ReadArgs",
                               {jdec::field("path", a.path), jdec::field("line", a.line), jdec::field("limit", a.limit),
                                jdec::field("root", a.root)});
}

jdec::Status decode_into(const jdec::Value& v, EditArgs& a) {
    return jdec::decode_record(v, "struct EditArgs",
                               {jdec::field("path", a.path), jdec::field("old_string", a.old_string),
                                jdec::field("new_string", a.new_string), jdec::field("root", a.root)});
}

jdec::Status decode_into(const jdec::Value& v, ListArgs& a) {
    return jdec::decode_record(v, "struct ListArgs", {jdec::field("path", a.path), jdec::field("root", a.root)});
}

jdec::Status decode_into(const jdec::Value& v, CommandArgs& a) {
    return jdec::decode_record(v, "struct CommandArgs",
                               {jdec::field("command", a.command), jdec::field("root", a.root)});
}

jdec::Status decode_into(const jdec::Value& v, WriteArgs& a) {
    return jdec::decode_record(v, "struct WriteArgs",
                               {jdec::field("path", a.path), jdec::field("content", a.content),
                                jdec::field("root", a.root)});
}

}  // namespace

// The template body is visible only here, so other sources link against the instantiations below.
// A new record needs a `decode_into`, an instantiation here and an extern declaration in the
// header.
template <class Args>
Result<Args> decode_tool_args(const nlohmann::ordered_json& value) {
    Args out;
    if (auto st = decode_into(jdec::Value(value), out); !st) return fail(st.error().message);
    return out;
}

template Result<ReadArgs> decode_tool_args<ReadArgs>(const nlohmann::ordered_json&);
template Result<EditArgs> decode_tool_args<EditArgs>(const nlohmann::ordered_json&);
template Result<ListArgs> decode_tool_args<ListArgs>(const nlohmann::ordered_json&);
template Result<CommandArgs> decode_tool_args<CommandArgs>(const nlohmann::ordered_json&);
template Result<WriteArgs> decode_tool_args<WriteArgs>(const nlohmann::ordered_json&);

}  // namespace ax_acp
