#include "util/json_decode.h"
#include "util/json_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>
#include <limits>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace util::jdec {

namespace detail {

struct TextNode {
    Type type = Type::Null;
    bool b = false;
    std::int64_t i = 0;
    std::uint64_t u = 0;
    double f = 0;
    std::string s;
    std::vector<TextNode> items;          // array elements, or the values of members
    std::vector<std::string> keys;        // member names, parallel to `items`
    std::vector<std::size_t> key_ends;    // offset after each name and the blanks after it
    std::size_t start = 0;                // offset of the first byte
    std::size_t end = 0;                  // offset just past the last byte
};

struct DocImpl {
    TextNode root;
    std::vector<std::size_t> newlines;  // offsets of every '\n'

    // Lines count from 1; the column is the number of bytes before `offset` on its line.
    DecodeError at(std::size_t offset, std::string message) const {
        auto it = std::lower_bound(newlines.begin(), newlines.end(), offset);
        std::size_t line = static_cast<std::size_t>(it - newlines.begin()) + 1;
        std::size_t line_start = it == newlines.begin() ? 0 : *(it - 1) + 1;
        return DecodeError{std::move(message), line, offset - line_start};
    }
};

}  // namespace detail

using detail::DocImpl;
using detail::TextNode;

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
    if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
    std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exp);

    const int length = static_cast<int>(digits.size());
    const int kk = exp + 1;  // 10^(kk-1) <= |d| < 10^kk
    const int k = kk - length;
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

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::size_t skip_blanks(std::string_view text, std::size_t pos) {
    while (pos < text.size() && is_blank(text[pos])) ++pos;
    return pos;
}

// Whether a parsed value nests containers deeper than the limit allows. Iterative, so
// a hostile value cannot exhaust the stack while we look at it.
template <class J>
bool too_deep(const J& root, std::size_t recursion_limit) {
    std::vector<std::pair<const J*, std::size_t>> todo{{&root, 0}};
    while (!todo.empty()) {
        auto [j, depth] = todo.back();
        todo.pop_back();
        if (!j->is_structured()) continue;
        if (depth + 1 >= recursion_limit) return true;
        for (const auto& child : *j) todo.emplace_back(&child, depth + 1);
    }
    return false;
}

template <class J>
J node_to_json(const TextNode& n) {
    switch (n.type) {
        case Type::Null: return J(nullptr);
        case Type::Bool: return J(n.b);
        case Type::Integer: return J(n.i);
        case Type::Unsigned: return J(n.u);
        case Type::Float: return J(n.f);
        case Type::String: return J(n.s);
        case Type::Array: {
            J out = J::array();
            for (const auto& item : n.items) out.push_back(node_to_json<J>(item));
            return out;
        }
        case Type::Object: {
            J out = J::object();
            for (std::size_t i = 0; i < n.items.size(); ++i) out[n.keys[i]] = node_to_json<J>(n.items[i]);
            return out;
        }
    }
    return J(nullptr);
}

// ---- The text parser: nlohmann's SAX parser, fed through an iterator that tells how
// far it has read, builds a tree that keeps positions and repeated members.

struct ReadState {
    const char* base = nullptr;
    std::size_t fetched = 0;  // bytes handed to the lexer so far
    bool at_eof = false;      // the lexer's last read found the end of the input
};

class TrackingIterator {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    TrackingIterator(const char* p, ReadState* st) : p_(p), st_(st) {}
    reference operator*() const { return *p_; }
    TrackingIterator& operator++() {
        ++p_;
        st_->fetched = static_cast<std::size_t>(p_ - st_->base);
        st_->at_eof = false;
        return *this;
    }
    TrackingIterator operator++(int) {
        auto copy = *this;
        ++*this;
        return copy;
    }
    friend bool operator==(const TrackingIterator& a, const TrackingIterator& b) {
        const bool same = a.p_ == b.p_;
        if (same) a.st_->at_eof = true;
        return same;
    }
    friend bool operator!=(const TrackingIterator& a, const TrackingIterator& b) { return !(a == b); }

private:
    const char* p_;
    ReadState* st_;
};

class TreeBuilder {
public:
    using number_integer_t = json::number_integer_t;
    using number_unsigned_t = json::number_unsigned_t;
    using number_float_t = json::number_float_t;
    using string_t = json::string_t;
    using binary_t = json::binary_t;

    TreeBuilder(std::string_view text, const ReadState& st, std::size_t recursion_limit)
        : text_(text), st_(st), limit_(recursion_limit) {}

    bool null() { return add(scalar(Type::Null, st_.fetched)); }
    bool boolean(bool v) {
        auto n = scalar(Type::Bool, st_.fetched);
        n.b = v;
        return add(std::move(n));
    }
    bool number_integer(number_integer_t v) {
        auto n = scalar(Type::Integer, number_end());
        n.i = v;
        return add(std::move(n));
    }
    bool number_unsigned(number_unsigned_t v) {
        auto n = scalar(Type::Unsigned, number_end());
        n.u = v;
        return add(std::move(n));
    }
    bool number_float(number_float_t v, const string_t&) {
        auto n = scalar(Type::Float, number_end());
        n.f = v;
        return add(std::move(n));
    }
    bool string(string_t& v) {
        auto n = scalar(Type::String, st_.fetched);
        n.s = std::move(v);
        return add(std::move(n));
    }
    bool binary(binary_t&) { return fail("expected value", st_.fetched); }

    bool start_object(std::size_t) { return open(Type::Object); }
    bool start_array(std::size_t) { return open(Type::Array); }
    bool key(string_t& k) {
        auto& top = stack_.back();
        top.keys.push_back(std::move(k));
        top.key_ends.push_back(skip_blanks(text_, st_.fetched));
        last_ = Last::Key;
        last_end_ = st_.fetched;
        return true;
    }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool parse_error(std::size_t position, const std::string& token, const nlohmann::json::exception& ex);

    bool failed() const { return failed_; }
    const std::string& error_message() const { return err_message_; }
    std::size_t error_offset() const { return err_offset_; }
    bool has_root() const { return has_root_; }
    std::size_t root_end() const { return root_end_; }
    TextNode take_root() { return std::move(root_); }

private:
    enum class Last { Nothing, Open, Key, Value };

    static TextNode scalar(Type t, std::size_t end) {
        TextNode n;
        n.type = t;
        n.end = end;
        n.start = end;
        return n;
    }

    // The lexer reads one byte past a number unless the number ends the input.
    std::size_t number_end() const { return st_.at_eof ? st_.fetched : st_.fetched - 1; }

    bool fail(std::string message, std::size_t offset) {
        failed_ = true;
        err_message_ = std::move(message);
        err_offset_ = offset;
        return false;
    }

    bool open(Type t) {
        // Counted like the usual strict decoder: the container that reaches the
        // limit is refused, at the position just after its bracket.
        if (stack_.size() + 1 >= limit_) return fail("recursion limit exceeded", st_.fetched);
        TextNode n;
        n.type = t;
        n.start = st_.fetched - 1;
        stack_.push_back(std::move(n));
        last_ = Last::Open;
        last_end_ = st_.fetched;
        return true;
    }

    bool close() {
        TextNode n = std::move(stack_.back());
        stack_.pop_back();
        n.end = st_.fetched;
        return add(std::move(n));
    }

    bool add(TextNode n) {
        last_ = Last::Value;
        last_end_ = n.end;
        if (stack_.empty()) {
            root_end_ = n.end;
            root_ = std::move(n);
            has_root_ = true;
        } else {
            stack_.back().items.push_back(std::move(n));
        }
        return true;
    }

    std::string_view text_;
    const ReadState& st_;
    std::size_t limit_;
    std::vector<TextNode> stack_;
    TextNode root_;
    bool has_root_ = false;
    std::size_t root_end_ = 0;
    Last last_ = Last::Nothing;
    std::size_t last_end_ = 0;

    bool failed_ = false;
    std::string err_message_;
    std::size_t err_offset_ = 0;
};

// nlohmann reports syntax errors in its own words; they are turned into the strict
// decoder's texts and positions from what the builder knows about where it stopped.
bool TreeBuilder::parse_error(std::size_t position, const std::string& token, const nlohmann::json::exception& ex) {
    const std::string what = ex.what();
    auto says = [&](std::string_view s) { return what.find(s) != std::string::npos; };
    std::string context;
    if (auto p = what.find("while parsing "); p != std::string::npos) {
        p += 14;
        auto q = what.find(" -", p);
        context = what.substr(p, q == std::string::npos ? std::string::npos : q - p);
    }

    if (has_root_) return fail("trailing characters", skip_blanks(text_, root_end_) + 1);
    if (ex.id == 406) return fail("number out of range", position);

    if (st_.at_eof) {
        std::string_view what_part = "a value";
        const bool in_string = !token.empty() && token.front() == '"' && says("invalid string");
        if (in_string) {
            what_part = "a string";
        } else if (says("unexpected end of input")) {
            const bool top_array = !stack_.empty() && stack_.back().type == Type::Array;
            if (context == "value")
                what_part = top_array && last_ == Last::Open ? "a list" : "a value";
            else if (context == "object key")
                what_part = last_ == Last::Open ? "an object" : "a value";
            else if (context == "object separator" || context == "object")
                what_part = "an object";
            else if (context == "array")
                what_part = "a list";
        }
        return fail(fmt::format("EOF while parsing {}", what_part), text_.size());
    }

    if (says("- unexpected ")) {
        // A well-formed token in the wrong place (or a NUL byte, which nlohmann takes as
        // the end of the input): find where it starts.
        std::size_t s = skip_blanks(text_, last_end_);
        bool after_comma = false;
        const bool separator_consumed = (context == "value" && (last_ == Last::Key || last_ == Last::Value)) ||
                                        (context == "object key" && last_ == Last::Value);
        if (separator_consumed && s < text_.size() && (text_[s] == ',' || text_[s] == ':')) {
            after_comma = text_[s] == ',';
            s = skip_blanks(text_, s + 1);
        }
        const char c = s < text_.size() ? text_[s] : '\0';
        std::string message;
        if (context == "object key")
            message = c == '}' && after_comma ? "trailing comma" : "key must be a string";
        else if (context == "object separator")
            message = "expected `:`";
        else if (context == "object")
            message = "expected `,` or `}`";
        else if (context == "array")
            message = "expected `,` or `]`";
        else
            message = c == ']' && after_comma ? "trailing comma" : "expected value";
        return fail(std::move(message), s + 1);
    }

    // The lexer refused the bytes of a token.
    std::string message = "expected value";
    if (says("control character"))
        message = "control character (\\u0000-\\u001F) found while parsing a string";
    else if (says("ill-formed UTF-8"))
        message = "invalid unicode code point";
    else if (says("surrogate"))
        message = "lone leading surrogate in hex escape";
    else if (says("invalid string"))
        message = "invalid escape";
    else if (says("invalid number"))
        message = "invalid number";
    else if (says("invalid literal") && !token.empty() && (token[0] == 't' || token[0] == 'f' || token[0] == 'n'))
        message = "expected ident";
    return fail(std::move(message), position);
}

}  // namespace

// ---- Value ------------------------------------------------------------------

Value::Value(const nlohmann::json& j) : source_(Source::Json), node_(&j) {}
Value::Value(const nlohmann::ordered_json& j) : source_(Source::OrderedJson), node_(&j) {}
Value::Value(const TextNode* node, const DocImpl* doc) : source_(Source::Text), node_(node), doc_(doc) {}

template <class OnText, class OnJson>
decltype(auto) Value::visit(OnText&& on_text, OnJson&& on_json) const {
    switch (source_) {
        case Source::Text: return on_text(*static_cast<const TextNode*>(node_));
        case Source::Json: return on_json(*static_cast<const nlohmann::json*>(node_));
        case Source::OrderedJson: break;
    }
    return on_json(*static_cast<const nlohmann::ordered_json*>(node_));
}

Type Value::type() const {
    return visit([](const TextNode& n) { return n.type; }, [](const auto& j) { return json_type(j); });
}
bool Value::get_bool() const {
    return visit([](const TextNode& n) { return n.b; }, [](const auto& j) { return j.template get<bool>(); });
}
std::int64_t Value::get_int() const {
    return visit([](const TextNode& n) { return n.i; }, [](const auto& j) { return j.template get<std::int64_t>(); });
}
std::uint64_t Value::get_unsigned() const {
    return visit([](const TextNode& n) { return n.u; },
                 [](const auto& j) { return j.template get<std::uint64_t>(); });
}
double Value::get_float() const {
    return visit([](const TextNode& n) { return n.f; }, [](const auto& j) { return j.template get<double>(); });
}
std::string_view Value::get_string() const {
    return visit([](const TextNode& n) { return std::string_view(n.s); },
                 [](const auto& j) { return std::string_view(j.template get_ref<const std::string&>()); });
}

std::vector<Value> Value::elements() const {
    std::vector<Value> out;
    visit(
        [&](const TextNode& n) {
            for (const auto& item : n.items) out.push_back(Value(&item, doc_));
        },
        [&](const auto& j) {
            for (const auto& item : j) out.push_back(Value(item));
        });
    return out;
}

std::vector<Value::Entry> Value::members() const {
    std::vector<Entry> out;
    visit(
        [&](const TextNode& n) {
            for (std::size_t i = 0; i < n.items.size(); ++i)
                out.push_back(Entry{n.keys[i], Value(&n.items[i], doc_), doc_, n.key_ends[i]});
        },
        [&](const auto& j) {
            for (auto it = j.begin(); it != j.end(); ++it)
                out.push_back(Entry{std::string_view(it.key()), Value(it.value()), nullptr, 0});
        });
    return out;
}

std::optional<Value> Value::find(std::string_view key) const {
    if (!is_object()) return std::nullopt;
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
    return visit([](const TextNode& n) { return node_to_json<nlohmann::ordered_json>(n); },
                 [](const auto& j) { return nlohmann::ordered_json(j); });
}

nlohmann::json Value::to_json() const {
    return visit([](const TextNode& n) { return node_to_json<nlohmann::json>(n); },
                 [](const auto& j) { return nlohmann::json(j); });
}

bool Value::nests_deeper_than(std::size_t recursion_limit) const {
    return visit(
        [&](const TextNode& root) {
            std::vector<std::pair<const TextNode*, std::size_t>> todo{{&root, 0}};
            while (!todo.empty()) {
                auto [node, depth] = todo.back();
                todo.pop_back();
                if (node->type != Type::Array && node->type != Type::Object) continue;
                if (depth + 1 >= recursion_limit) return true;
                for (const auto& child : node->items) todo.emplace_back(&child, depth + 1);
            }
            return false;
        },
        [&](const auto& j) { return too_deep(j, recursion_limit); });
}

DecodeError Value::error(std::string message) const {
    if (source_ != Source::Text) return DecodeError{std::move(message)};
    return doc_->at(static_cast<const TextNode*>(node_)->end, std::move(message));
}

DecodeError Value::error_at_start(std::string message) const {
    if (source_ != Source::Text) return DecodeError{std::move(message)};
    return doc_->at(static_cast<const TextNode*>(node_)->start, std::move(message));
}

DecodeError Value::Entry::error(std::string message) const {
    if (doc == nullptr) return DecodeError{std::move(message)};
    return doc->at(key_end, std::move(message));
}

// ---- Document ---------------------------------------------------------------

Document::Document(std::unique_ptr<DocImpl> impl) : impl_(std::move(impl)) {}
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;
Document::~Document() = default;

Value Document::root() const { return Value(&impl_->root, impl_.get()); }

Result<Document> Document::parse(std::string_view text, const ParseLimits& limits) {
    if (text.size() > limits.max_bytes)
        return util::unexpected(DecodeError{
            fmt::format("JSON text of {} bytes is larger than the limit of {} bytes", text.size(), limits.max_bytes)});

    auto impl = std::make_unique<DocImpl>();
    for (std::size_t i = 0; i < text.size(); ++i)
        if (text[i] == '\n') impl->newlines.push_back(i);

    ReadState st;
    st.base = text.data();
    TreeBuilder builder(text, st, limits.recursion_limit);
    TrackingIterator first(text.data(), &st);
    TrackingIterator last(text.data() + text.size(), &st);
    bool ok = false;
    try {
        ok = nlohmann::json::sax_parse(first, last, &builder, nlohmann::json::input_format_t::json, true, false);
    } catch (const std::exception& e) {
        return util::unexpected(DecodeError{e.what()});
    }
    if (!ok || builder.failed() || !builder.has_root()) {
        std::string message = builder.failed() ? builder.error_message() : std::string("expected value");
        return util::unexpected(impl->at(builder.failed() ? builder.error_offset() : 0, std::move(message)));
    }
    // nlohmann stops at a NUL byte as if the input ended there; anything but blanks
    // after the value is refused.
    if (auto rest = skip_blanks(text, builder.root_end()); rest != text.size())
        return util::unexpected(impl->at(rest + 1, "trailing characters"));
    impl->root = builder.take_root();
    return Document(std::move(impl));
}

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

DecodeError invalid_length(std::size_t n, std::string_view expected, const Value& at) {
    return at.error(fmt::format("invalid length {}, expected {}", n, expected));
}

DecodeError missing_field(std::string_view field, const Value& record) {
    return record.error(fmt::format("missing field `{}`", field));
}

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

std::string one_of(std::initializer_list<std::string_view> names) { return one_of(std::vector(names)); }

DecodeError unknown_variant(std::string_view name, const std::vector<std::string_view>& variants, const Value& at) {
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

Status decode_value(const Value& v, std::uint64_t& out) {
    return decode_unsigned(v, std::numeric_limits<std::uint64_t>::max(), "u64", out);
}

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
    if (v.is_array()) {
        for (const auto& e : v.elements())
            if (auto st = refuse_repeated_members(e); !st) return st;
        return {};
    }
    if (!v.is_object()) return {};
    std::unordered_set<std::string_view> names;
    for (const auto& m : v.members()) {
        if (!names.insert(m.key).second)
            return util::unexpected(m.error(fmt::format("duplicate field `{}`", m.key)));
        if (auto st = refuse_repeated_members(m.value); !st) return st;
    }
    return {};
}

}  // namespace

Status decode_value(const Value& v, nlohmann::json& out) {
    if (v.nests_deeper_than(ParseLimits{}.recursion_limit)) return util::unexpected(v.error("recursion limit exceeded"));
    if (auto st = refuse_repeated_members(v); !st) return st;
    out = v.to_json();
    return {};
}

Status decode_value(const Value& v, nlohmann::ordered_json& out) {
    if (v.nests_deeper_than(ParseLimits{}.recursion_limit)) return util::unexpected(v.error("recursion limit exceeded"));
    if (auto st = refuse_repeated_members(v); !st) return st;
    out = v.to_ordered_json();
    return {};
}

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
            if (members.size() != 1) return util::unexpected(invalid_value(v, "map with a single key"));
            const auto& m = members.front();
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
    const std::vector<Field> list(fields);
    switch (v.type()) {
        case Type::Object: {
            std::vector<bool> seen(list.size(), false);
            std::unordered_set<std::string_view> unknown;
            for (const auto& m : v.members()) {
                std::size_t idx = list.size();
                for (std::size_t i = 0; i < list.size(); ++i)
                    if (list[i].name == m.key) idx = i;
                if (idx == list.size()) {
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
                if (seen[idx]) return util::unexpected(m.error(fmt::format("duplicate field `{}`", m.key)));
                seen[idx] = true;
                if (auto st = list[idx].decode(m.value, list[idx].out); !st) return st;
            }
            static const nlohmann::json null_value;
            for (std::size_t i = 0; i < list.size(); ++i) {
                if (seen[i]) continue;
                switch (list[i].when_absent) {
                    case Field::Absent::Refuse: return util::unexpected(missing_field(list[i].name, v));
                    case Field::Absent::Reset:
                        if (auto st = list[i].decode(Value(null_value), list[i].out); !st) return st;
                        break;
                    case Field::Absent::Keep: break;
                }
            }
            return {};
        }
        case Type::Array: {
            auto elements = v.elements();
            for (std::size_t i = 0; i < list.size(); ++i) {
                if (i < elements.size()) {
                    if (auto st = list[i].decode(elements[i], list[i].out); !st) return st;
                } else if (list[i].when_absent != Field::Absent::Keep) {
                    return util::unexpected(invalid_length(
                        elements.size(),
                        fmt::format("{} with {} element{}", expecting, list.size(), list.size() == 1 ? "" : "s"), v));
                }
            }
            if (elements.size() > list.size())
                return util::unexpected(invalid_length(elements.size(), "fewer elements in array", v));
            return {};
        }
        default: return util::unexpected(invalid_type(v, expecting));
    }
}

}  // namespace util::jdec
