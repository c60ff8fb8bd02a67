// Strict record decoding shared by every stored file and every command argument.
// A decoder is written once against `Value` and then reads either JSON text (errors
// carry " at line L column C") or an already-parsed nlohmann value (no position).
// Refusal texts follow the usual strict-decoder wording: "missing field `x`",
// "invalid type: string \"yes\", expected a boolean", "invalid length 2, expected ...".
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "util/expected.h"
#include "util/record_fields.h"

namespace util::jdec {

// One refusal. `line` is 0 when the value came without positions.
struct DecodeError {
    std::string message;
    std::size_t line = 0;
    std::size_t column = 0;

    bool has_position() const { return line != 0; }
    // The message, followed by " at line L column C" when positioned.
    std::string text() const;
};

template <class T>
using Result = util::Expected<T, DecodeError>;
using Status = util::Expected<void, DecodeError>;

enum class Type { Null, Bool, Integer, Unsigned, Float, String, Array, Object };

namespace detail {
struct DocImpl;
}  // namespace detail

// The elements of an array or the members of an object, visited in order. Values read
// from text are visited in place, so a huge array costs nothing to walk.
template <class T>
class Seq {
public:
    class iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = T;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = T;

        T operator*() const;
        iterator& operator++();
        bool operator==(const iterator& o) const { return pos_ == o.pos_; }
        bool operator!=(const iterator& o) const { return pos_ != o.pos_; }

    private:
        friend class Seq;
        iterator(const Seq* seq, std::size_t pos) : seq_(seq), pos_(pos) {}
        const Seq* seq_;
        std::size_t pos_;
    };

    iterator begin() const { return iterator(this, doc_ ? first_ : 0); }
    iterator end() const { return iterator(this, doc_ ? stop_ : items_.size()); }
    // Counted by walking: linear in the number of items.
    std::size_t size() const;
    bool empty() const { return begin() == end(); }
    T front() const { return *begin(); }

private:
    friend class Value;
    std::vector<T> items_;                  // values of a parsed nlohmann value
    const detail::DocImpl* doc_ = nullptr;  // values of a text: nodes first_ .. stop_
    std::size_t first_ = 0;
    std::size_t stop_ = 0;
};

// A read-only view of one JSON value from either source. Cheap to copy; it borrows
// the document or the nlohmann value, which must outlive it.
class Value {
public:
    Value(const nlohmann::json& j);          // NOLINT(google-explicit-constructor)
    Value(const nlohmann::ordered_json& j);  // NOLINT(google-explicit-constructor)

    Type type() const;
    bool is_null() const { return type() == Type::Null; }
    bool is_object() const { return type() == Type::Object; }
    bool is_array() const { return type() == Type::Array; }

    // Scalar accessors; each is valid only for its own type.
    bool get_bool() const;
    std::int64_t get_int() const;        // Type::Integer
    std::uint64_t get_unsigned() const;  // Type::Unsigned
    double get_float() const;            // Type::Float
    std::string_view get_string() const;

    // Array elements in order.
    Seq<Value> elements() const;

    struct Entry;
    // Object members in document order (text) or the object's own order (parsed value).
    Seq<Entry> members() const;
    // The first member called `key`, if any.
    std::optional<Value> find(std::string_view key) const;

    // How a refusal names this value: `string "yes"`, "boolean `true`", "integer `5`",
    // "floating point `1.5`", "null", "map", "sequence".
    std::string describe() const;

    // Whether containers nest `recursion_limit` deep or more (checked without recursion).
    bool nests_deeper_than(std::size_t recursion_limit) const;

    // A copy as a plain JSON value (member order kept, duplicates: the last one wins).
    nlohmann::ordered_json to_ordered_json() const;
    nlohmann::json to_json() const;

    // A refusal positioned where the decoder notices a problem with this value: after
    // the value, or at its start for "invalid type" of a map or sequence.
    DecodeError error(std::string message) const;
    DecodeError error_at_start(std::string message) const;

private:
    friend class Document;
    template <class T>
    friend class Seq;
    enum class Source : std::uint8_t { Text, Json, OrderedJson };
    Value(std::size_t node, const detail::DocImpl* doc);
    // Calls `on_text(node)` or `on_json(json)` for the source at hand (defined in the .cpp).
    template <class OnText, class OnJson>
    decltype(auto) visit(OnText&& on_text, OnJson&& on_json) const;

    Source source_;
    const void* node_ = nullptr;  // the nlohmann value
    std::size_t index_ = 0;       // the node of a text
    const detail::DocImpl* doc_ = nullptr;
};

// A member of an object as it appeared (the text source keeps duplicates).
struct Value::Entry {
    std::string_view key;
    Value value;
    // Refusal positioned right after the member's name (duplicate or unknown field).
    DecodeError error(std::string message) const;

    const detail::DocImpl* doc = nullptr;  // null for parsed values
    std::size_t key_end = 0;
};

template <>
Value Seq<Value>::iterator::operator*() const;
template <>
Seq<Value>::iterator& Seq<Value>::iterator::operator++();
template <>
Value::Entry Seq<Value::Entry>::iterator::operator*() const;
template <>
Seq<Value::Entry>::iterator& Seq<Value::Entry>::iterator::operator++();
extern template class Seq<Value>;
extern template class Seq<Value::Entry>;

struct ParseLimits {
    // As the usual strict decoder counts: at most `recursion_limit - 1` nested containers.
    std::size_t recursion_limit = 128;
    std::size_t max_bytes = std::size_t{64} << 20;
};

// A parsed JSON text with the position of every value, duplicates of members kept.
// It refers to the text, which must outlive it. It keeps about four bytes per value
// beside the text (more for containers and strings with escapes), so its memory stays
// a small multiple of the input whatever the input's shape.
class Document {
public:
    // Syntax errors read like "expected value at line 1 column 1",
    // "EOF while parsing an object at line 1 column 5", "trailing characters at ...".
    static Result<Document> parse(std::string_view text, const ParseLimits& limits = {});

    Document(Document&&) noexcept;
    Document& operator=(Document&&) noexcept;
    ~Document();

    Value root() const;

private:
    explicit Document(std::unique_ptr<detail::DocImpl> impl);
    std::unique_ptr<detail::DocImpl> impl_;
};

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
