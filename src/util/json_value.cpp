/*
 * Gives one view of a JSON value, whether it stands in a parsed text or in an nlohmann tree. A
 * Value owns nothing: it holds a node number with its document, or a pointer into the tree, and
 * that source must outlive it. visit() sends a query to the lambda for its source. On the text
 * side a scalar is read again from its bytes at each call, and children are found by node number.
 * The getters expect the kind that type() reports, so callers ask that first, as describe() does.
 */
#include "util/json_value.h"

#include <charconv>
#include <cmath>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "util/c_strtod.h"
#include "util/json_document_impl.h"
#include "util/json_text.h"
#include "util/ordered_members.h"

namespace util::jdec {

using detail::DocImpl;
using detail::skip_blanks;

std::string DecodeError::text() const {
    if (!has_position()) return message;
    return fmt::format("{} at line {} column {}", message, line, column);
}

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

template <class J>
Type json_type(const J& j) {
    switch (j.type()) {
        case nlohmann::json::value_t::boolean: return Type::Bool;
        case nlohmann::json::value_t::number_integer: return Type::Integer;
        case nlohmann::json::value_t::number_unsigned: return Type::Unsigned;
        case nlohmann::json::value_t::number_float: return Type::Float;
        case nlohmann::json::value_t::string: return Type::String;
        case nlohmann::json::value_t::array: return Type::Array;
        case nlohmann::json::value_t::object: return Type::Object;
        default: return Type::Null;  // null; binary and discarded never come from JSON text
    }
}

// Floats are written the way the usual strict decoder writes them: the shortest digits
// that read back to the same number, "1.5", "100.0", "1e20", "1.5e-7".
std::string format_float(double d) {
    if (std::isnan(d)) return "NaN";
    if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
    if (d == 0) return std::signbit(d) ? "-0.0" : "0.0";
    char buf[64];
    // Without a precision, to_chars writes the shortest digits that read back to `d`. The longest
    // such text has 24 characters, as in -1.7976931348623157e+308, so `buf` has room to spare.
    auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
    std::string out;
    if (sci.front() == '-') {
        out += '-';
        sci.remove_prefix(1);
    }
    auto epos = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, epos))
        if (c != '.') digits += c;
    int exp = 0;
    auto exp_text = sci.substr(epos + 1);
    // to_chars writes 1e20 as 1e+20, and from_chars accepts a minus sign but no plus.
    if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
    std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exp);

    const int length = static_cast<int>(digits.size());
    const int kk = exp + 1;  // 10^(kk-1) <= |d| < 10^kk
    const int k = kk - length;
    // The number is `digits` times 10^k. 100.0 has digits "1", kk 3 and k 2, so two zeros and ".0"
    // follow; 1.5 has digits "15" and kk 1, so the point goes after the first digit; 0.00001 has
    // kk -4, so four zeros follow the point. Beyond these ranges an exponent is written: 1e16 has
    // kk 17 and 1e-6 has kk -5.
    if (k >= 0 && kk <= 16) {
        out += digits;
        out.append(static_cast<std::size_t>(k), '0');
        out += ".0";
    } else if (kk > 0 && kk <= 16) {
        out += digits.substr(0, static_cast<std::size_t>(kk));
        out += '.';
        out += digits.substr(static_cast<std::size_t>(kk));
    } else if (kk > -5 && kk <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-kk), '0');
        out += digits;
    } else if (length == 1) {
        out += fmt::format("{}e{}", digits, kk - 1);
    } else {
        out += fmt::format("{}.{}e{}", digits[0], std::string_view(digits).substr(1), kk - 1);
    }
    return out;
}

std::string quoted(std::string_view s) {
    return json_string(s);
}

// Whether a parsed value nests containers deeper than the limit allows. Iterative, so
// a hostile value cannot exhaust the stack while we look at it.
template <class J>
bool too_deep(const J& root, std::size_t recursion_limit) {
    std::vector<std::pair<const J*, std::size_t>> todo{{&root, 0}};
    while (!todo.empty()) {
        // Copied, not bound by reference: pop_back() ends the element, and emplace_back() below
        // may move the rest.
        auto [j, depth] = todo.back();
        todo.pop_back();
        if (!j->is_structured()) continue;
        // `depth` counts the containers around this one, so a limit of 3 admits [[1]] and refuses
        // [[[]]]: an empty container counts too.
        if (depth + 1 >= recursion_limit) return true;
        for (const auto& child : *j) todo.emplace_back(&child, depth + 1);
    }
    return false;
}

// A number token read the way nlohmann's lexer reads it: with a fraction or an
// exponent a float; otherwise a signed or unsigned integer, or a float when it does
// not fit.
struct Number {
    // Tells which of the three fields below holds the value; the other two stay zero.
    Type type;
    std::int64_t i = 0;
    std::uint64_t u = 0;
    double f = 0;
};
Number read_number(std::string_view token) {
    Number n{Type::Float};
    const bool is_float = token.find_first_of(".eE") != std::string_view::npos;
    if (!is_float) {
        if (token.front() == '-') {
            // When the number is out of range, from_chars leaves its target untouched, so
            // -9223372036854775809 goes on to c_strtod with `i` still 0 and ends as a float. "-0"
            // fits and is Integer 0 here.
            auto r = std::from_chars(token.data(), token.data() + token.size(), n.i);
            if (r.ec == std::errc()) {
                n.type = Type::Integer;
                return n;
            }
        } else {
            auto r = std::from_chars(token.data(), token.data() + token.size(), n.u);
            if (r.ec == std::errc()) {
                n.type = Type::Unsigned;
                return n;
            }
        }
    }
    // c_strtod takes a null-terminated string, and a view into the text has no terminator of its
    // own.
    std::string copy(token);
    n.f = util::c_strtod(copy.c_str());
    return n;
}

// The last byte settles the kind. An 'e' can only end true or false, because JSON requires digits
// after an exponent mark. A number has to be parsed in full to tell its type, since that depends
// on whether it fits: 18446744073709551615 is Unsigned, one more is Float.
Type node_type(const DocImpl& doc, std::size_t node) {
    switch (doc.kind(node)) {
        case '"': return Type::String;
        case ']': return Type::Array;
        case '}': return Type::Object;
        case 'e': return Type::Bool;
        case 'l': return Type::Null;
        default: return read_number(doc.number_text(node)).type;
    }
}

template <class J>
J scalar_to_json(const DocImpl& doc, std::size_t node) {
    switch (doc.kind(node)) {
        case '"': return J(std::string(doc.string_at(node)));
        // The end offset lies just past the last letter, so four bytes back is the 't' of true but
        // the 'a' of false.
        case 'e': return J(doc.text[doc.ends[node] - 4] == 't');
        case 'l': return J(nullptr);
        default: {
            const std::string_view token = doc.number_text(node);
            // A plain value keeps the sign that the text gave zero: "-0" becomes the
            // floating-point -0.0 (as the usual strict reader reads it), not integer 0.
            if (token == "-0") return J(-0.0);
            auto n = read_number(token);
            if (n.type == Type::Integer) return J(n.i);
            if (n.type == Type::Unsigned) return J(n.u);
            return J(n.f);
        }
    }
}

// Builds the plain value of a node without recursion: the containers being filled
// stand on an explicit stack. An ordered object gathers its members apart and takes
// them when it is complete, so a wide object is built in time linear in its members.
template <class J>
J node_to_json(const DocImpl& doc, std::size_t root) {
    if (!doc.is_container(root)) return scalar_to_json<J>(doc, root);
    constexpr bool kOrdered = std::is_same_v<J, ordered_json>;
    struct Open {
        J* value;
        std::size_t stop;
        util::OrderedMembers members;  // of an ordered object
    };
    auto open = [&](J& slot, std::size_t node) {
        // The slot gets its empty container at once, so children can be added in place. For a
        // repeated name this also drops the earlier value.
        slot = doc.kind(node) == ']' ? J::array() : J::object();
        return Open{&slot, doc.container(node).next, {}};
    };
    J out;
    std::vector<Open> stack;
    stack.push_back(open(out, root));
    std::size_t i = root + 1;
    while (!stack.empty()) {
        Open& top = stack.back();
        // Nodes are in document order, so a container is complete when `i` reaches its stop. In
        // {"a":[1],"b":2} the object is node 0 with stop 6 and the array is node 2 with stop 4:
        // after the 1 (node 3), `i` is 4 and the array closes. Several containers may stop at the
        // same node, so `i` stays put while they close one by one.
        if (i >= top.stop) {
            if constexpr (kOrdered)
                if (top.value->is_object()) top.members.move_to(*top.value);
            stack.pop_back();
            continue;
        }
        J* slot;
        if (top.value->is_array()) {
            // A later push_back may move the elements, but it comes only after this one is
            // complete, so `slot` holds for as long as it is used.
            top.value->push_back(J());
            slot = &top.value->back();
        } else {
            // Inside an object, name and value nodes alternate, and `i` stands on a name here. In
            // a plain json a repeated name finds its existing slot, so the last value wins.
            std::string name(doc.string_at(i));
            if constexpr (kOrdered)
                slot = &top.members.slot(std::move(name));
            else
                slot = &(*top.value)[std::move(name)];
            ++i;  // the member's name
        }
        if (doc.is_container(i))
            stack.push_back(open(*slot, i));
        else
            *slot = scalar_to_json<J>(doc, i);
        // After opening a container this leads to its first child, or for an empty one to its
        // stop, so that the next turn closes it.
        ++i;
    }
    return out;
}

}  // namespace

// ---- Value ------------------------------------------------------------------

Value::Value(const nlohmann::json& j) : source_(Source::Json), node_(&j) {}
Value::Value(const nlohmann::ordered_json& j) : source_(Source::OrderedJson), node_(&j) {}
Value::Value(std::size_t node, const DocImpl* doc) : source_(Source::Text), index_(node), doc_(doc) {}

// `source_` alone tells which type `node_` points to, so the casts here rely on the constructors
// setting both together. The return type is deduced, so both lambdas must return the same type for
// each source.
template <class OnText, class OnJson>
decltype(auto) Value::visit(OnText&& on_text, OnJson&& on_json) const {
    switch (source_) {
        case Source::Text: return on_text(*doc_, index_);
        case Source::Json: return on_json(*static_cast<const nlohmann::json*>(node_));
        case Source::OrderedJson: break;
    }
    return on_json(*static_cast<const nlohmann::ordered_json*>(node_));
}

Type Value::type() const {
    return visit([](const DocImpl& d, std::size_t n) { return node_type(d, n); },
                 [](const auto& j) { return json_type(j); });
}
bool Value::get_bool() const {
    return visit([](const DocImpl& d, std::size_t n) { return d.text[d.ends[n] - 4] == 't'; },
                 [](const auto& j) { return j.template get<bool>(); });
}
// The token is parsed again at each call and only the signed field is returned, so an Unsigned or
// Float number in a text would give 0. The two getters below follow the same rule for their own
// fields.
std::int64_t Value::get_int() const {
    return visit([](const DocImpl& d, std::size_t n) { return read_number(d.number_text(n)).i; },
                 [](const auto& j) { return j.template get<std::int64_t>(); });
}
std::uint64_t Value::get_unsigned() const {
    return visit([](const DocImpl& d, std::size_t n) { return read_number(d.number_text(n)).u; },
                 [](const auto& j) { return j.template get<std::uint64_t>(); });
}
double Value::get_float() const {
    return visit([](const DocImpl& d, std::size_t n) { return read_number(d.number_text(n)).f; },
                 [](const auto& j) { return j.template get<double>(); });
}
// No copy is made: the view points into the text, the document's arena or the tree's own string.
// The second lambda converts explicitly because visit() needs one return type from both.
std::string_view Value::get_string() const {
    return visit([](const DocImpl& d, std::size_t n) { return d.string_at(n); },
                 [](const auto& j) { return std::string_view(j.template get_ref<const std::string&>()); });
}

template <>
Value Seq<Value>::iterator::operator*() const {
    // With a document, `pos_` is a node number; without one, it is an index into `items_`.
    if (seq_->doc_) return Value(pos_, seq_->doc_);
    return seq_->items_[pos_];
}
template <>
Seq<Value>::iterator& Seq<Value>::iterator::operator++() {
    // Jumps over everything a nested container holds: in [[1,2],3] the inner array is node 1 and
    // its next sibling is node 4, the 3.
    pos_ = seq_->doc_ ? seq_->doc_->next_sibling(pos_) : pos_ + 1;
    return *this;
}
template <>
Value::Entry Seq<Value::Entry>::iterator::operator*() const {
    if (!seq_->doc_) return seq_->items_[pos_];
    const DocImpl& d = *seq_->doc_;
    // `pos_` is the name's node and the value is the node after it. The last field is the offset
    // of the colon: in {"a" : 1} the name ends at 4 and the blank is skipped to 5.
    return Value::Entry{d.string_at(pos_), Value(pos_ + 1, &d), &d, skip_blanks(d.text, d.ends[pos_])};
}
template <>
Seq<Value::Entry>::iterator& Seq<Value::Entry>::iterator::operator++() {
    // Steps from the value, not the name, so that a container as value is passed over whole.
    pos_ = seq_->doc_ ? seq_->doc_->next_sibling(pos_ + 1) : pos_ + 1;
    return *this;
}
template <class T>
std::size_t Seq<T>::size() const {
    // On a text the children are counted by walking them, so each call takes time linear in their
    // number.
    if (!doc_) return items_.size();
    std::size_t n = 0;
    for (auto it = begin(); it != end(); ++it) ++n;
    return n;
}
// size() is defined in this source file, so its code for both element types is instantiated here
// for others to link to.
template class Seq<Value>;
template class Seq<Value::Entry>;

template <class T>
Seq<T> Value::text_children() const {
    Seq<T> out;
    out.doc_ = doc_;
    out.first_ = index_ + 1;
    // A scalar gets a stop equal to its first position, which makes an empty range. Arrays and
    // objects are not told apart, so the caller picks elements() or members() by the value's type.
    out.stop_ = doc_->is_container(index_) ? doc_->container(index_).next : index_ + 1;
    return out;
}

Seq<Value> Value::elements() const {
    if (source_ == Source::Text) return text_children<Value>();
    Seq<Value> out;
    visit([](const DocImpl&, std::size_t) {},
          [&](const auto& j) {
              // Stores views of the items, not copies, so the sequence is usable only while the
              // tree lives and is unchanged.
              for (const auto& item : j) out.items_.push_back(Value(item));
          });
    return out;
}

Seq<Value::Entry> Value::members() const {
    if (source_ == Source::Text) return text_children<Entry>();
    Seq<Entry> out;
    visit([](const DocImpl&, std::size_t) {},
          [&](const auto& j) {
              // nlohmann iterators have a key() only over an object and throw otherwise; any other
              // value yields no members.
              if (!j.is_object()) return;
              for (auto it = j.begin(); it != j.end(); ++it)
                  out.items_.push_back(Entry{std::string_view(it.key()), Value(it.value()), nullptr, 0});
          });
    return out;
}

std::optional<Value> Value::find(std::string_view key) const {
    if (!is_object()) return std::nullopt;
    // A linear search that returns the first match. A text keeps repeated members, so for
    // {"a":1,"a":2} this finds 1, whereas to_json() keeps 2.
    for (const auto& m : members())
        if (m.key == key) return m.value;
    return std::nullopt;
}

std::string Value::describe() const {
    switch (type()) {
        case Type::Null: return "null";
        case Type::Bool: return get_bool() ? "boolean `true`" : "boolean `false`";
        case Type::Integer: return fmt::format("integer `{}`", get_int());
        case Type::Unsigned: return fmt::format("integer `{}`", get_unsigned());
        case Type::Float: return fmt::format("floating point `{}`", format_float(get_float()));
        case Type::String: return "string " + quoted(get_string());
        case Type::Array: return "sequence";
        case Type::Object: return "map";
    }
    return "null";
}

nlohmann::ordered_json Value::to_ordered_json() const {
    return visit([](const DocImpl& d, std::size_t n) { return node_to_json<nlohmann::ordered_json>(d, n); },
                 [](const auto& j) { return nlohmann::ordered_json(j); });
}

nlohmann::json Value::to_json() const {
    return visit([](const DocImpl& d, std::size_t n) { return node_to_json<nlohmann::json>(d, n); },
                 [](const auto& j) { return nlohmann::json(j); });
}

bool Value::nests_deeper_than(std::size_t recursion_limit) const {
    return visit(
        [&](const DocImpl& d, std::size_t root) {
            // The subtrees still open at each node, by where they stop.
            std::vector<std::size_t> open;
            // Depth is counted from this value, not from the document's root, and a scalar gives a
            // range of one node.
            const std::size_t stop = d.next_sibling(root);
            for (std::size_t i = root; i < stop; ++i) {
                while (!open.empty() && open.back() <= i) open.pop_back();
                if (!d.is_container(i)) continue;
                // `open` holds just the containers around node `i`, so its size is the depth, and
                // the bound is the one too_deep() applies. For [[1],2] the inner array is met with
                // one open: a limit of 2 is exceeded, a limit of 3 is not.
                if (open.size() + 1 >= recursion_limit) return true;
                open.push_back(d.container(i).next);
            }
            return false;
        },
        [&](const auto& j) { return too_deep(j, recursion_limit); });
}

DecodeError Value::error(std::string message) const {
    if (source_ != Source::Text) return DecodeError{std::move(message)};
    // Points just past the value's last byte. Columns count the bytes before the offset, so for
    // the true in [true] this gives column 5. A value from a tree has no position, and its error
    // carries the message alone.
    return doc_->at(doc_->ends[index_], std::move(message));
}

DecodeError Value::error_at_start(std::string message) const {
    if (source_ != Source::Text) return DecodeError{std::move(message)};
    // Only containers store where they start; a scalar is reported at its end, as in error().
    const std::size_t at = doc_->is_container(index_) ? doc_->container(index_).start : doc_->ends[index_];
    return doc_->at(at, std::move(message));
}

DecodeError Value::Entry::error(std::string message) const {
    // Entries made from a tree have no document and so no position; those from a text point at the
    // colon after the name.
    if (doc == nullptr) return DecodeError{std::move(message)};
    return doc->at(key_end, std::move(message));
}

}  // namespace util::jdec
