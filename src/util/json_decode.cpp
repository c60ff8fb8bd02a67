/*
 * Turns parsed JSON values into C++ values and refuses what does not fit with an error built from
 * the offending value. The plain decoders check type, then range, and write `out` only on success.
 * decode_record matches an object's members, or an array's elements, to a list of Fields and calls
 * each Field's own decode function. A refusal is handed up unchanged through the returned Status,
 * so the first one ends the whole decode. Free-form JSON passes check_any_json before it is
 * converted.
 */
#include "util/json_decode.h"

#include <string>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace util::jdec {

// ---- Refusal texts ----------------------------------------------------------

DecodeError invalid_type(const Value& found, std::string_view expected) {
    auto message = fmt::format("invalid type: {}, expected {}", found.describe(), expected);
    // A map or sequence is refused before it is read, so the position is its start.
    if (found.is_object() || found.is_array()) return found.error_at_start(std::move(message));
    return found.error(std::move(message));
}

DecodeError invalid_value(const Value& found, std::string_view expected) {
    return found.error(fmt::format("invalid value: {}, expected {}", found.describe(), expected));
}

// `n` is what the caller counted: decode_record passes the index of a missing element in one case
// and the array's full size in the other.
DecodeError invalid_length(std::size_t n, std::string_view expected, const Value& at) {
    return at.error(fmt::format("invalid length {}, expected {}", n, expected));
}

DecodeError missing_field(std::string_view field, const Value& record) {
    return record.error(fmt::format("missing field `{}`", field));
}

// The wording depends on the count: two names give "`a` or `b`", three give "one of `a`, `b`,
// `c`".
std::string one_of(const std::vector<std::string_view>& names) {
    switch (names.size()) {
        case 0: return "nothing";
        case 1: return fmt::format("`{}`", names[0]);
        case 2: return fmt::format("`{}` or `{}`", names[0], names[1]);
        default: {
            std::string out = "one of ";
            for (std::size_t i = 0; i < names.size(); ++i) {
                if (i) out += ", ";
                out += fmt::format("`{}`", names[i]);
            }
            return out;
        }
    }
}

// std::vector(names) deduces a vector of string_view, so this calls the overload above and not
// itself.
std::string one_of(std::initializer_list<std::string_view> names) { return one_of(std::vector(names)); }

DecodeError unknown_variant(std::string_view name, const std::vector<std::string_view>& variants, const Value& at) {
    // Without this case the text would end in "expected nothing".
    if (variants.empty()) return at.error(fmt::format("unknown variant `{}`, there are no variants", name));
    return at.error(fmt::format("unknown variant `{}`, expected {}", name, one_of(variants)));
}

// ---- Plain decoders ---------------------------------------------------------

Status decode_value(const Value& v, bool& out) {
    if (v.type() != Type::Bool) return util::unexpected(invalid_type(v, "a boolean"));
    out = v.get_bool();
    return {};
}

Status decode_value(const Value& v, std::string& out) {
    if (v.type() != Type::String) return util::unexpected(invalid_type(v, "a string"));
    out = std::string(v.get_string());
    return {};
}

// A whole number can arrive as Integer or Unsigned, so both are compared with the range. A value
// outside it is an invalid value; any other JSON type is an invalid type.
Status decode_signed(const Value& v, std::int64_t min, std::int64_t max, std::string_view expected,
                     std::int64_t& out) {
    switch (v.type()) {
        case Type::Integer: {
            auto i = v.get_int();
            if (i < min || i > max) return util::unexpected(invalid_value(v, expected));
            out = i;
            return {};
        }
        case Type::Unsigned: {
            auto u = v.get_unsigned();
            // A negative max would become a huge number in the cast and let everything through, so
            // it is ruled out first.
            if (max < 0 || u > static_cast<std::uint64_t>(max)) return util::unexpected(invalid_value(v, expected));
            out = static_cast<std::int64_t>(u);
            return {};
        }
        default: return util::unexpected(invalid_type(v, expected));
    }
}

Status decode_unsigned(const Value& v, std::uint64_t max, std::string_view expected, std::uint64_t& out) {
    switch (v.type()) {
        case Type::Integer: {
            auto i = v.get_int();
            // The sign is tested before the cast: -1 would become 2^64 - 1 and pass for u64.
            if (i < 0 || static_cast<std::uint64_t>(i) > max) return util::unexpected(invalid_value(v, expected));
            out = static_cast<std::uint64_t>(i);
            return {};
        }
        case Type::Unsigned: {
            auto u = v.get_unsigned();
            if (u > max) return util::unexpected(invalid_value(v, expected));
            out = u;
            return {};
        }
        default: return util::unexpected(invalid_type(v, expected));
    }
}

// Decodes into 64 bits with the range of 32, so the narrowing cast loses nothing: 2147483648 is
// refused instead of wrapping to a negative number.
Status decode_value(const Value& v, std::int32_t& out) {
    std::int64_t wide = 0;
    if (auto st = decode_signed(v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max(),
                                "i32", wide);
        !st)
        return st;
    out = static_cast<std::int32_t>(wide);
    return {};
}

Status decode_value(const Value& v, std::int64_t& out) {
    return decode_signed(v, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(), "i64",
                         out);
}

Status decode_value(const Value& v, std::uint32_t& out) {
    std::uint64_t wide = 0;
    if (auto st = decode_unsigned(v, std::numeric_limits<std::uint32_t>::max(), "u32", wide); !st) return st;
    out = static_cast<std::uint32_t>(wide);
    return {};
}

// 65535 is the largest value accepted; 65536 is refused before the cast could turn it into 0.
Status decode_value(const Value& v, std::uint16_t& out) {
    std::uint64_t wide = 0;
    if (auto st = decode_unsigned(v, std::numeric_limits<std::uint16_t>::max(), "u16", wide); !st) return st;
    out = static_cast<std::uint16_t>(wide);
    return {};
}

Status decode_value(const Value& v, std::uint64_t& out) {
    return decode_unsigned(v, std::numeric_limits<std::uint64_t>::max(), "u64", out);
}

// Whole numbers are accepted too, so `1` serves as well as `1.0`. Beyond 2^53 the cast may round,
// as a double cannot hold every such integer.
Status decode_value(const Value& v, double& out) {
    switch (v.type()) {
        case Type::Integer: out = static_cast<double>(v.get_int()); return {};
        case Type::Unsigned: out = static_cast<double>(v.get_unsigned()); return {};
        case Type::Float: out = v.get_float(); return {};
        default: return util::unexpected(invalid_type(v, "f64"));
    }
}

namespace {

// Refuses the first member, anywhere inside `v` in document order, whose name repeats
// an earlier member of the same object. Values a record does not read are checked too,
// so no object reaches the application with two meanings.
Status refuse_repeated_members(const Value& v) {
    // An array has no names of its own, but objects inside it may repeat theirs.
    if (v.is_array()) {
        for (const auto& e : v.elements())
            if (auto st = refuse_repeated_members(e); !st) return st;
        return {};
    }
    if (!v.is_object()) return {};
    // A new set for each object, so the same name may appear at different levels or in sibling
    // objects. It holds views of the keys, which stay valid only as long as the document does.
    std::unordered_set<std::string_view> names;
    for (const auto& m : v.members()) {
        if (!names.insert(m.key).second)
            return util::unexpected(m.error(fmt::format("duplicate field `{}`", m.key)));
        // Descending before the next member is looked at gives document order: in
        // {"a":{"b":1,"b":2},"a":3} the second `b` is reported, not the second `a`.
        if (auto st = refuse_repeated_members(m.value); !st) return st;
    }
    return {};
}

}  // namespace

Status check_any_json(const Value& v) {
    // Depth is checked first because refuse_repeated_members calls itself once per level; the
    // limit bounds the stack it uses from here.
    if (v.nests_deeper_than(ParseLimits{}.recursion_limit)) return util::unexpected(v.error("recursion limit exceeded"));
    return refuse_repeated_members(v);
}

Status decode_value(const Value& v, nlohmann::json& out) {
    // Conversion waits for the checks, so a refused value leaves `out` as it was.
    if (auto st = check_any_json(v); !st) return st;
    out = v.to_json();
    return {};
}

Status decode_value(const Value& v, nlohmann::ordered_json& out) {
    if (auto st = check_any_json(v); !st) return st;
    out = v.to_ordered_json();
    return {};
}

// Accepts "name" or {"name": null} and returns the name's index in `variants`. The caller maps
// that index back to its own meaning, so the order of the list matters.
Result<std::size_t> decode_variant(const Value& v, const std::vector<std::string_view>& variants) {
    auto index_of = [&](std::string_view name) -> std::optional<std::size_t> {
        for (std::size_t i = 0; i < variants.size(); ++i)
            if (variants[i] == name) return i;
        return std::nullopt;
    };
    switch (v.type()) {
        case Type::String: {
            auto name = v.get_string();
            if (auto i = index_of(name)) return *i;
            return util::unexpected(unknown_variant(name, variants, v));
        }
        case Type::Object: {
            auto members = v.members();
            auto first = members.begin();
            // Both an empty object and one with two or more members are refused. The emptiness
            // test comes first, as std::next must not step past the end.
            if (first == members.end() || std::next(first) != members.end())
                return util::unexpected(invalid_value(v, "map with a single key"));
            const auto m = *first;
            auto i = index_of(m.key);
            if (!i) return util::unexpected(unknown_variant(m.key, variants, v));
            // A unit variant written as a map carries null and nothing else.
            if (!m.value.is_null()) return util::unexpected(invalid_type(m.value, "unit"));
            return *i;
        }
        default: return util::unexpected(invalid_type(v, "string or map"));
    }
}

// ---- Records ----------------------------------------------------------------

Status decode_record(const Value& v, std::string_view expecting, std::initializer_list<Field> fields,
                     const RecordOptions& options) {
    return decode_record(v, expecting, std::vector<Field>(fields), options);
}

// Objects are matched by name and arrays by position. Fields are written as they are met, so after
// a refusal those already decoded keep their new contents and the record is only partly filled.
Status decode_record(const Value& v, std::string_view expecting, const std::vector<Field>& list,
                     const RecordOptions& options) {
    switch (v.type()) {
        case Type::Object: {
            std::vector<bool> seen(list.size(), false);
            std::unordered_set<std::string_view> unknown;
            for (const auto& m : v.members()) {
                // list.size() is no valid index and stands for "not found".
                std::size_t idx = list.size();
                for (std::size_t i = 0; i < list.size(); ++i)
                    if (list[i].name == m.key) idx = i;
                if (idx == list.size()) {
                    // Unknown names have their own set because `seen` covers only positions in
                    // `list`.
                    if (!options.deny_unknown_fields) {
                        // Ignored, but still one meaning per name.
                        if (!unknown.insert(m.key).second)
                            return util::unexpected(m.error(fmt::format("duplicate field `{}`", m.key)));
                        if (auto st = refuse_repeated_members(m.value); !st) return st;
                        continue;
                    }
                    std::vector<std::string_view> names;
                    for (const auto& f : list) names.push_back(f.name);
                    if (names.empty())
                        return util::unexpected(m.error(fmt::format("unknown field `{}`, there are no fields", m.key)));
                    return util::unexpected(
                        m.error(fmt::format("unknown field `{}`, expected {}", m.key, one_of(names))));
                }
                // Tested before decoding, so a repeated member never overwrites the first one's
                // result.
                if (seen[idx]) return util::unexpected(m.error(fmt::format("duplicate field `{}`", m.key)));
                seen[idx] = true;
                if (auto st = list[idx].decode(m.value, list[idx].out); !st) return st;
            }
            static const nlohmann::json null_value;
            // Absent fields are handled after all members, so a bad member is reported before a
            // missing field, and missing fields are reported in list order.
            for (std::size_t i = 0; i < list.size(); ++i) {
                if (seen[i]) continue;
                switch (list[i].when_absent) {
                    case Field::Absent::Refuse: return util::unexpected(missing_field(list[i].name, v));
                    case Field::Absent::Reset:
                        // An absent Reset field is decoded as if the text had said null. Its own
                        // decoder settles what null means, and may refuse it.
                        if (auto st = list[i].decode(Value(null_value), list[i].out); !st) return st;
                        break;
                    case Field::Absent::Keep: break;
                }
            }
            return {};
        }
        case Type::Array: {
            auto elements = v.elements();
            auto it = elements.begin();
            // With fields a (Refuse), b (Keep) and c (Refuse) and an array of one element, b is
            // passed over and the error gives length 2, the index of c. Unlike in an object, a
            // missing Reset field is refused here, not decoded from null.
            for (std::size_t i = 0; i < list.size(); ++i) {
                if (it != elements.end()) {
                    if (auto st = list[i].decode(*it, list[i].out); !st) return st;
                    ++it;
                } else if (list[i].when_absent != Field::Absent::Keep) {
                    // Named by the position that is missing, as fields with defaults
                    // before it may have been passed over.
                    return util::unexpected(invalid_length(
                        i, fmt::format("{} with {} element{}", expecting, list.size(), list.size() == 1 ? "" : "s"),
                        v));
                }
            }
            // Surplus elements are refused whatever deny_unknown_fields says, as the array case
            // does not read `options`. Three elements for two fields give "invalid length 3".
            if (it != elements.end())
                return util::unexpected(invalid_length(elements.size(), "fewer elements in array", v));
            return {};
        }
        default: return util::unexpected(invalid_type(v, expecting));
    }
}

}  // namespace util::jdec
