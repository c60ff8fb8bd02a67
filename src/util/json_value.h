// A read-only view of one JSON value, from a parsed text (util/json_document.h) with
// the position of every value, or from an nlohmann value without positions; and the
// refusal a decoder gives about it, positioned where the text has one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "util/json_decode_fwd.h"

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
    // The nodes inside this container of a text, as a sequence (defined in the .cpp).
    template <class T>
    Seq<T> text_children() const;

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

}  // namespace util::jdec
