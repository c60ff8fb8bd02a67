// How a record states its fields once for both directions of JSON: a function
// `void visit_fields(R& record, F&& f)` in the record's own namespace calls
// `f("name", record.member)` for each field in order, or `f("name", record.member,
// util::jdec::keep_when_absent)` for a field that may be missing. The strict decoder
// (`decode_fields`, util/json_decode.h) reads a record from that list and the JSON
// writer (util/json_encode.h) writes it from the same list.
#pragma once

namespace util::jdec {

struct KeepWhenAbsent {};
inline constexpr KeepWhenAbsent keep_when_absent{};

}  // namespace util::jdec
