// Strict record decoding shared by every stored file and every command argument.
// A decoder is written once against `Value` and then reads either JSON text (errors
// carry " at line L column C") or an already-parsed nlohmann value (no position).
// Refusal texts follow the usual strict-decoder wording: "missing field `x`",
// "invalid type: string \"yes\", expected a boolean", "invalid length 2, expected ...".
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "util/expected.h"
#include "util/json_document.h"
#include "util/json_value.h"
#include "util/record_fields.h"

namespace util::jdec {

// ---- Refusal texts -------------------------------------------------------------

DecodeError invalid_type(const Value& found, std::string_view expected);
DecodeError invalid_value(const Value& found, std::string_view expected);
DecodeError invalid_length(std::size_t n, std::string_view expected, const Value& at);
DecodeError missing_field(std::string_view field, const Value& record);
// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string one_of(std::initializer_list<std::string_view> names);
std::string one_of(const std::vector<std::string_view>& names);
DecodeError unknown_variant(std::string_view name, const std::vector<std::string_view>& variants, const Value& at);

// ---- Decoders of plain types ---------------------------------------------------
// Each reads `v` into `out` or refuses. User records add an overload of
// `decode_value(const util::jdec::Value&, T&)` in their own namespace (found by ADL).

Status decode_value(const Value& v, bool& out);         // "a boolean"
Status decode_value(const Value& v, std::string& out);  // "a string"
Status decode_value(const Value& v, std::int32_t& out);   // "i32"
Status decode_value(const Value& v, std::int64_t& out);   // "i64"
Status decode_value(const Value& v, std::uint16_t& out);  // "u16"
Status decode_value(const Value& v, std::uint32_t& out);  // "u32"
Status decode_value(const Value& v, std::uint64_t& out);  // "u64"
Status decode_value(const Value& v, double& out);         // "f64"
// Any JSON, taken unchanged (null is null). Refuses nesting beyond the recursion limit.
Status decode_value(const Value& v, nlohmann::json& out);
Status decode_value(const Value& v, nlohmann::ordered_json& out);
// What taking `v` as any JSON checks (nesting, repeated member names), without
// building the value: for values a reader must vouch for but does not keep.
Status check_any_json(const Value& v);

// Integers with an explicit range and expectation text ("usize", "u16", ...).
Status decode_signed(const Value& v, std::int64_t min, std::int64_t max, std::string_view expected,
                     std::int64_t& out);
Status decode_unsigned(const Value& v, std::uint64_t max, std::string_view expected, std::uint64_t& out);

// A unit enumeration: the exact name as a string, or an object with that name as its
// single member and null as its value. Answers the index into `variants`.
Result<std::size_t> decode_variant(const Value& v, const std::vector<std::string_view>& variants);

template <class T>
Status decode_value(const Value& v, std::optional<T>& out) {
    if (v.is_null()) {
        out.reset();
        return {};
    }
    T inner{};
    if (auto st = decode_value(v, inner); !st) return st;
    out = std::move(inner);
    return {};
}

template <class T>
Status decode_value(const Value& v, std::vector<T>& out) {
    if (!v.is_array()) return util::unexpected(invalid_type(v, "a sequence"));
    out.clear();
    for (const Value& e : v.elements()) {
        T item{};
        if (auto st = decode_value(e, item); !st) return st;
        out.push_back(std::move(item));
    }
    return {};
}

// ---- Records -------------------------------------------------------------------

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

// One field of a record: its name, where it goes and how it is read.
struct Field {
    enum class Absent { Refuse, Reset, Keep };
    std::string_view name;
    Absent when_absent;
    void* out;
    Status (*decode)(const Value&, void*);
};

// A field of the record. Required unless it is a std::optional, which a missing
// member or null leaves empty.
template <class T>
Field field(std::string_view name, T& out) {
    return Field{name, is_optional<T>::value ? Field::Absent::Reset : Field::Absent::Refuse, &out,
                 [](const Value& v, void* p) { return decode_value(v, *static_cast<T*>(p)); }};
}

// A field that keeps `out`'s current value when missing (also when the array form is short).
template <class T>
Field field_or_default(std::string_view name, T& out) {
    return Field{name, Field::Absent::Keep, &out,
                 [](const Value& v, void* p) { return decode_value(v, *static_cast<T*>(p)); }};
}

struct RecordOptions {
    // Refuse members no field names: "unknown field `x`, expected one of `a`, `b`".
    bool deny_unknown_fields = false;
};

// Reads a record given as an object (members by name) or as an array of its fields
// in declaration order. `expecting` names the record in refusals, e.g. "struct
// StoredSetting" or "struct variant Location::Managed"; the short array form is
// refused with "<expecting> with 3 elements" ("with 1 element" for one field).
Status decode_record(const Value& v, std::string_view expecting, std::initializer_list<Field> fields,
                     const RecordOptions& options = {});
Status decode_record(const Value& v, std::string_view expecting, const std::vector<Field>& fields,
                     const RecordOptions& options = {});

// Reads a record from its field list (util/record_fields.h).
namespace detail {
// Turns each entry of a field list into a Field.
struct CollectFields {
    std::vector<Field>& list;
    template <class T>
    void operator()(std::string_view name, T& member) const {
        list.push_back(field(name, member));
    }
    template <class T>
    void operator()(std::string_view name, T& member, KeepWhenAbsent) const {
        list.push_back(field_or_default(name, member));
    }
    template <class T>
    void operator()(std::string_view name, T& member, KeepOmitWhenEmpty) const {
        list.push_back(field_or_default(name, member));
    }
};
}  // namespace detail

template <class R>
Status decode_fields(const Value& v, std::string_view expecting, R& out, const RecordOptions& options = {}) {
    std::vector<Field> list;
    visit_fields(out, detail::CollectFields{list});
    return decode_record(v, expecting, list, options);
}

// ---- Entry points --------------------------------------------------------------

template <class T>
Result<T> decode(const Value& v) {
    T out{};
    if (auto st = decode_value(v, out); !st) return util::unexpected(std::move(st).error());
    return out;
}

template <class T>
Result<T> decode_text(std::string_view text, const ParseLimits& limits = {}) {
    auto doc = Document::parse(text, limits);
    if (!doc) return util::unexpected(std::move(doc).error());
    return decode<T>(doc->root());
}

}  // namespace util::jdec
