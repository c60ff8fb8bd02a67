#include "util/json_decode.h"
#include "util/c_strtod.h"
#include "util/json_text.h"
#include "util/lexer_input.h"
#include "util/ordered_members.h"
#include "util/utf8.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <charconv>
#include <cmath>
#include <iterator>
#include <limits>
#include <type_traits>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace util::jdec {

namespace detail {

// A growing array in chunks: no reallocation, so no moment holds the old and the
// new copy at once, and no element ever moves. The first chunks are small and double
// (256, 512, ... elements) up to kChunk, then every chunk has kChunk elements: a small
// document (a streamed model chunk, one protocol message) takes a few kilobytes, not
// the quarter megabyte of a full chunk per table, which the allocator would map and
// hand back on every parse.
template <class T>
class Chunked {
public:
    static constexpr std::size_t kFirstShift = 8;
    static constexpr std::size_t kShift = 14;
    static constexpr std::size_t kChunk = std::size_t{1} << kShift;
    // Elements held by the doubling chunks together.
    static constexpr std::size_t kGrowing = kChunk - (std::size_t{1} << kFirstShift);

    std::size_t size() const { return size_; }
    T& operator[](std::size_t i) { return at(i); }
    const T& operator[](std::size_t i) const { return at(i); }
    void push_back(const T& v) {
        if (size_ == capacity_) {
            const std::size_t n = size_ < kGrowing ? (size_ + (std::size_t{1} << kFirstShift)) : kChunk;
            // Left uninitialised: every element is written before it is read.
            chunks_.push_back(std::make_unique_for_overwrite<T[]>(n));
            capacity_ += n;
        }
        at(size_++) = v;
    }

private:
    T& at(std::size_t i) const {
        if (i < kGrowing) {
            // Chunk k starts at (256 << k) - 256 and holds 256 << k elements.
            const std::size_t j = i + (std::size_t{1} << kFirstShift);
            const std::size_t k = std::bit_width(j) - 1 - kFirstShift;
            return chunks_[k][j - (std::size_t{1} << (k + kFirstShift))];
        }
        const std::size_t j = i - kGrowing;
        return chunks_[kShift - kFirstShift + (j >> kShift)][j & (kChunk - 1)];
    }

    std::vector<std::unique_ptr<T[]>> chunks_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

// Every value of the text is one node, in document order; a member's name is a node
// just before its value. A node keeps only the offset just past its last byte: the
// byte before it tells the kind ('"' string, ']' array, '}' object, 'e' true or false,
// 'l' null, a digit or '.' a number), and a scalar is read again from the text when
// asked for. Containers and strings with escapes have a side entry each.
struct Container {
    std::uint32_t node;   // its node
    std::uint32_t start;  // offset of its bracket
    std::uint32_t next;   // the node after everything it holds
};
struct Escaped {
    std::uint32_t node;
    std::uint32_t length;
    const char* data;  // the decoded text, in the arena
};

struct DocImpl {
    std::string_view text;
    Chunked<std::uint32_t> ends;
    Chunked<Container> containers;  // sorted by node
    Chunked<Escaped> escaped;       // sorted by node
    std::vector<std::unique_ptr<char[]>> arena;
    std::size_t arena_left = 0;
    char* arena_at = nullptr;

    char kind(std::size_t node) const { return text[ends[node] - 1]; }
    bool is_container(std::size_t node) const {
        const char c = kind(node);
        return c == ']' || c == '}';
    }

    template <class T>
    static const T* find(const Chunked<T>& table, std::size_t node) {
        std::size_t lo = 0, hi = table.size();
        while (lo < hi) {
            std::size_t mid = lo + (hi - lo) / 2;
            if (table[mid].node < node)
                lo = mid + 1;
            else
                hi = mid;
        }
        return lo < table.size() && table[lo].node == node ? &table[lo] : nullptr;
    }
    const Container& container(std::size_t node) const { return *find(containers, node); }

    // The node after `node` and everything it holds.
    std::size_t next_sibling(std::size_t node) const {
        return is_container(node) ? container(node).next : node + 1;
    }

    const char* keep(std::string_view s) {
        // Chunks grow from a page to a megabyte, so a small text with one escape
        // does not pay for a large chunk; they are never cleared first.
        constexpr std::size_t kArenaChunk = std::size_t{1} << 20;
        if (s.size() > arena_left) {
            const std::size_t grown = std::min(kArenaChunk, std::size_t{4096} << std::min<std::size_t>(arena.size(), 8));
            const std::size_t n = std::max(grown, s.size());
            arena.push_back(std::unique_ptr<char[]>(new char[n]));
            arena_at = arena.back().get();
            arena_left = n;
        }
        char* out = arena_at;
        std::copy(s.begin(), s.end(), out);
        arena_at += s.size();
        arena_left -= s.size();
        return out;
    }

    // Offset of a string's opening quote: the first quote found going back from its
    // closing one that an even number of backslashes precedes.
    std::size_t string_start(std::size_t end) const {
        std::size_t i = end - 1;
        for (;;) {
            --i;
            if (text[i] != '"') continue;
            std::size_t backslashes = 0;
            while (i - backslashes > 0 && text[i - backslashes - 1] == '\\') ++backslashes;
            if (backslashes % 2 == 0) return i;
        }
    }

    std::string_view string_at(std::size_t node) const {
        if (const Escaped* e = find(escaped, node)) return std::string_view(e->data, e->length);
        const std::size_t end = ends[node];
        const std::size_t start = string_start(end);
        return text.substr(start + 1, end - start - 2);
    }

    std::string_view number_text(std::size_t node) const {
        const std::size_t end = ends[node];
        std::size_t start = end;
        while (start > 0) {
            const char c = text[start - 1];
            if ((c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E')
                --start;
            else
                break;
        }
        return text.substr(start, end - start);
    }

    // Lines count from 1; the column is the number of bytes before `offset` on its line.
    DecodeError at(std::size_t offset, std::string message) const {
        std::size_t line = 1, line_start = 0;
        const char* base = text.data();
        const std::size_t stop = std::min(offset, text.size());
        for (const char* p = base; (p = static_cast<const char*>(std::memchr(p, '\n', stop - (p - base)))); ++p) {
            ++line;
            line_start = static_cast<std::size_t>(p - base) + 1;
        }
        return DecodeError{std::move(message), line, offset - line_start};
    }
};

}  // namespace detail

using detail::DocImpl;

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

// A number token read the way nlohmann's lexer reads it: with a fraction or an
// exponent a float; otherwise a signed or unsigned integer, or a float when it does
// not fit.
struct Number {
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
    std::string copy(token);
    n.f = util::c_strtod(copy.c_str());
    return n;
}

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
        slot = doc.kind(node) == ']' ? J::array() : J::object();
        return Open{&slot, doc.container(node).next, {}};
    };
    J out;
    std::vector<Open> stack;
    stack.push_back(open(out, root));
    std::size_t i = root + 1;
    while (!stack.empty()) {
        Open& top = stack.back();
        if (i >= top.stop) {
            if constexpr (kOrdered)
                if (top.value->is_object()) top.members.move_to(*top.value);
            stack.pop_back();
            continue;
        }
        J* slot;
        if (top.value->is_array()) {
            top.value->push_back(J());
            slot = &top.value->back();
        } else {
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
        ++i;
    }
    return out;
}

// ---- The text parser: nlohmann's SAX parser, fed through an iterator that tells how
// far it has read, builds a tree that keeps positions and repeated members.

using util::ReadState;
using util::TrackingIterator;

class TreeBuilder {
public:
    using number_integer_t = json::number_integer_t;
    using number_unsigned_t = json::number_unsigned_t;
    using number_float_t = json::number_float_t;
    using string_t = json::string_t;
    using binary_t = json::binary_t;

    TreeBuilder(DocImpl& doc, const ReadState& st, std::size_t recursion_limit)
        : doc_(doc), text_(doc.text), st_(st), limit_(recursion_limit) {}

    bool null() { return add(st_.fetched); }
    bool boolean(bool) { return add(st_.fetched); }
    bool number_integer(number_integer_t) { return add(number_end()); }
    bool number_unsigned(number_unsigned_t) { return add(number_end()); }
    bool number_float(number_float_t, const string_t&) { return add(number_end()); }
    bool string(string_t& v) {
        keep_if_escaped(v);
        return add(st_.fetched);
    }
    bool binary(binary_t&) { return fail("expected value", st_.fetched); }

    bool start_object(std::size_t) { return open(); }
    bool start_array(std::size_t) { return open(); }
    bool key(string_t& k) {
        keep_if_escaped(k);
        doc_.ends.push_back(static_cast<std::uint32_t>(st_.fetched));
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

private:
    enum class Last { Nothing, Open, Key, Value };

    // The lexer reads one byte past a number unless the number ends the input.
    std::size_t number_end() const { return st_.at_eof ? st_.fetched : st_.fetched - 1; }

    // A string whose text holds escapes keeps its decoded form; others are read from
    // the text itself when asked for.
    void keep_if_escaped(const string_t& decoded) {
        const std::size_t end = st_.fetched;
        const std::size_t start = doc_.string_start(end);
        if (end - start - 2 == decoded.size()) return;
        doc_.escaped.push_back(detail::Escaped{static_cast<std::uint32_t>(doc_.ends.size()),
                                               static_cast<std::uint32_t>(decoded.size()), doc_.keep(decoded)});
    }

    bool fail(std::string message, std::size_t offset) {
        failed_ = true;
        err_message_ = std::move(message);
        err_offset_ = offset;
        return false;
    }

    bool open() {
        // Counted like the usual strict decoder: the container that reaches the
        // limit is refused, at the position just after its bracket.
        if (stack_.size() + 1 >= limit_) return fail("recursion limit exceeded", st_.fetched);
        stack_.push_back(doc_.containers.size());
        doc_.containers.push_back(detail::Container{static_cast<std::uint32_t>(doc_.ends.size()),
                                                    static_cast<std::uint32_t>(st_.fetched - 1), 0});
        doc_.ends.push_back(0);  // known when it closes
        last_ = Last::Open;
        last_end_ = st_.fetched;
        return true;
    }

    bool close() {
        detail::Container& c = doc_.containers[stack_.back()];
        stack_.pop_back();
        doc_.ends[c.node] = static_cast<std::uint32_t>(st_.fetched);
        c.next = static_cast<std::uint32_t>(doc_.ends.size());
        return finished(st_.fetched);
    }

    bool add(std::size_t end) {
        doc_.ends.push_back(static_cast<std::uint32_t>(end));
        return finished(end);
    }

    bool finished(std::size_t end) {
        last_ = Last::Value;
        last_end_ = end;
        if (stack_.empty()) {
            root_end_ = end;
            has_root_ = true;
        }
        return true;
    }

    // Whether the innermost open container is an array.
    bool top_is_array() const { return !stack_.empty() && text_[doc_.containers[stack_.back()].start] == '['; }

    DocImpl& doc_;
    std::string_view text_;
    const ReadState& st_;
    std::size_t limit_;
    std::vector<std::size_t> stack_;  // open containers, by their side entry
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
            const bool top_array = top_is_array();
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

// ---- The fast reader. Well-formed text is read here in one pass over the contiguous
// bytes, building the same nodes as the builder above. Whatever it does not take (any
// syntax error, a byte-order mark, nesting at the limit, a number out of range) is
// read again by nlohmann's parser above, which words the refusal and its position.

// Bytes that stand for themselves inside a string: printable ASCII but '"' and '\\'.
constexpr auto kPlainStringByte = [] {
    std::array<bool, 256> t{};
    for (int c = 0x20; c < 0x80; ++c) t[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
    return t;
}();

// The length of the well-formed UTF-8 sequence at `p` (a byte of 0x80 or more), or 0.
std::size_t utf8_sequence(const unsigned char* p, std::size_t left) {
    const unsigned char c = p[0];
    auto cont = [&](std::size_t i, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
        return i < left && p[i] >= lo && p[i] <= hi;
    };
    if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
    if (c == 0xE0) return cont(1, 0xA0) && cont(2) ? 3 : 0;
    if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) return cont(1) && cont(2) ? 3 : 0;
    if (c == 0xED) return cont(1, 0x80, 0x9F) && cont(2) ? 3 : 0;
    if (c == 0xF0) return cont(1, 0x90) && cont(2) && cont(3) ? 4 : 0;
    if (c >= 0xF1 && c <= 0xF3) return cont(1) && cont(2) && cont(3) ? 4 : 0;
    if (c == 0xF4) return cont(1, 0x80, 0x8F) && cont(2) && cont(3) ? 4 : 0;
    return 0;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

class FastReader {
public:
    FastReader(DocImpl& doc, std::size_t recursion_limit)
        : doc_(doc), t_(doc.text.data()), n_(doc.text.size()), limit_(recursion_limit) {}

    // Whether the whole text was read; on false the document is half built.
    bool run() {
        if (n_ > 0 && static_cast<unsigned char>(t_[0]) == 0xEF) return false;
        std::size_t p = skip(0);
        for (;;) {
            // A value starts at p.
            if (p >= n_) return false;
            const char c = t_[p];
            if (c == '{' || c == '[') {
                if (stack_.size() + 1 >= limit_) return false;
                stack_.push_back(static_cast<std::uint32_t>(doc_.containers.size()));
                doc_.containers.push_back(detail::Container{static_cast<std::uint32_t>(doc_.ends.size()),
                                                            static_cast<std::uint32_t>(p), 0});
                doc_.ends.push_back(0);
                p = skip(p + 1);
                if (p < n_ && t_[p] == (c == '{' ? '}' : ']')) {
                    p = close(p);
                } else {
                    if (c == '{' && !member_name(p)) return false;
                    continue;
                }
            } else if (c == '"') {
                if (!string(p)) return false;
            } else if (c == '-' || (c >= '0' && c <= '9')) {
                if (!number(p)) return false;
            } else if (!literal(p, c)) {
                return false;
            }
            // After a value: a separator, the end of its container, or the end of the text.
            for (;;) {
                p = skip(p);
                if (stack_.empty()) return p == n_;
                const bool object = t_[doc_.containers[stack_.back()].start] == '{';
                if (p >= n_) return false;
                if (t_[p] == ',') {
                    p = skip(p + 1);
                    if (object && !member_name(p)) return false;
                    break;
                }
                if (t_[p] != (object ? '}' : ']')) return false;
                p = close(p);
            }
        }
    }

private:
    std::size_t skip(std::size_t p) const {
        while (p < n_ && is_blank(t_[p])) ++p;
        return p;
    }

    std::size_t close(std::size_t p) {
        detail::Container& open = doc_.containers[stack_.back()];
        stack_.pop_back();
        doc_.ends[open.node] = static_cast<std::uint32_t>(p + 1);
        open.next = static_cast<std::uint32_t>(doc_.ends.size());
        return p + 1;
    }

    // A member's name and its colon; p ends at the start of the value.
    bool member_name(std::size_t& p) {
        if (p >= n_ || t_[p] != '"' || !string(p)) return false;
        p = skip(p);
        if (p >= n_ || t_[p] != ':') return false;
        p = skip(p + 1);
        return true;
    }

    bool literal(std::size_t& p, char c) {
        const std::string_view word = c == 't' ? "true" : c == 'f' ? "false" : c == 'n' ? "null" : "";
        if (word.empty() || doc_.text.substr(p, word.size()) != word) return false;
        p += word.size();
        doc_.ends.push_back(static_cast<std::uint32_t>(p));
        return true;
    }

    bool number(std::size_t& p) {
        const std::size_t start = p;
        auto digit = [&](std::size_t i) { return i < n_ && t_[i] >= '0' && t_[i] <= '9'; };
        if (t_[p] == '-') ++p;
        if (!digit(p)) return false;
        if (t_[p] == '0')
            ++p;
        else
            while (digit(p)) ++p;
        bool plain = true;
        if (p < n_ && t_[p] == '.') {
            ++p;
            if (!digit(p)) return false;
            while (digit(p)) ++p;
            plain = false;
        }
        if (p < n_ && (t_[p] == 'e' || t_[p] == 'E')) {
            ++p;
            if (p < n_ && (t_[p] == '+' || t_[p] == '-')) ++p;
            if (!digit(p)) return false;
            while (digit(p)) ++p;
            plain = false;
        }
        // A float, or an integer too long for 64 bits, is read as a double; one that
        // overflows is refused by the other reader.
        if (!plain || p - start > 18) {
            const std::string copy(t_ + start, p - start);
            if (std::isinf(util::c_strtod(copy.c_str()))) return false;
        }
        doc_.ends.push_back(static_cast<std::uint32_t>(p));
        return true;
    }

    // A string at p (its opening quote); p ends just past its closing quote.
    bool string(std::size_t& p) {
        const auto* u = reinterpret_cast<const unsigned char*>(t_);
        const std::size_t start = p;
        std::size_t i = p + 1;
        bool escaped = false;
        for (;;) {
            // Eight bytes at a time while none of them needs a look.
            constexpr std::uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
            auto has_zero_byte = [](std::uint64_t x) { return ((x - kOnes) & ~x & kHighs) != 0; };
            while (i + 8 <= n_) {
                std::uint64_t v;
                std::memcpy(&v, t_ + i, 8);
                const bool control = ((v - kOnes * 0x20) & ~v & kHighs) != 0;
                if (control || (v & kHighs) != 0 || has_zero_byte(v ^ (kOnes * '"')) || has_zero_byte(v ^ (kOnes * '\\')))
                    break;
                i += 8;
            }
            while (i < n_ && kPlainStringByte[u[i]]) ++i;
            if (i >= n_) return false;
            const unsigned char c = u[i];
            if (c == '"') break;
            if (c == '\\') {
                escaped = true;
                const std::size_t len = escape_length(i);
                if (len == 0) return false;
                i += len;
            } else if (c < 0x20) {
                return false;
            } else {
                const std::size_t len = utf8_sequence(u + i, n_ - i);
                if (len == 0) return false;
                i += len;
            }
        }
        p = i + 1;
        if (escaped) {
            decode_escapes(start + 1, i);
            doc_.escaped.push_back(detail::Escaped{static_cast<std::uint32_t>(doc_.ends.size()),
                                                   static_cast<std::uint32_t>(scratch_.size()), doc_.keep(scratch_)});
        }
        doc_.ends.push_back(static_cast<std::uint32_t>(p));
        return true;
    }

    // The code unit of "\uXXXX" at i, or -1.
    int code_unit(std::size_t i) const {
        if (i + 6 > n_ || t_[i] != '\\' || t_[i + 1] != 'u') return -1;
        int v = 0;
        for (std::size_t k = 2; k < 6; ++k) {
            const int d = hex_digit(t_[i + k]);
            if (d < 0) return -1;
            v = v * 16 + d;
        }
        return v;
    }

    // The length of the escape at i (its backslash), or 0 when it is not one.
    std::size_t escape_length(std::size_t i) const {
        if (i + 1 >= n_) return 0;
        switch (t_[i + 1]) {
            case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': return 2;
            case 'u': {
                const int first = code_unit(i);
                if (first < 0 || (first >= 0xDC00 && first <= 0xDFFF)) return 0;
                if (first < 0xD800 || first > 0xDBFF) return 6;
                const int second = code_unit(i + 6);
                return second >= 0xDC00 && second <= 0xDFFF ? 12 : 0;
            }
            default: return 0;
        }
    }

    // The text between the quotes of a string already checked, its escapes decoded.
    void decode_escapes(std::size_t from, std::size_t to) {
        scratch_.clear();
        std::size_t i = from;
        while (i < to) {
            const char* next = static_cast<const char*>(std::memchr(t_ + i, '\\', to - i));
            const std::size_t stop = next ? static_cast<std::size_t>(next - t_) : to;
            scratch_.append(t_ + i, stop - i);
            i = stop;
            if (i >= to) break;
            const char e = t_[i + 1];
            switch (e) {
                case 'b': scratch_ += '\b'; break;
                case 'f': scratch_ += '\f'; break;
                case 'n': scratch_ += '\n'; break;
                case 'r': scratch_ += '\r'; break;
                case 't': scratch_ += '\t'; break;
                case 'u': {
                    char32_t cp = static_cast<char32_t>(code_unit(i));
                    if (cp >= 0xD800 && cp <= 0xDBFF) {
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<char32_t>(code_unit(i + 6)) - 0xDC00);
                        i += 6;
                    }
                    append_utf8(scratch_, cp);
                    i += 6;
                    continue;
                }
                default: scratch_ += e; break;  // '"', '\\', '/'
            }
            i += 2;
        }
    }

    DocImpl& doc_;
    const char* t_;
    std::size_t n_;
    std::size_t limit_;
    std::vector<std::uint32_t> stack_;  // open containers, by their side entry
    std::string scratch_;
};

}  // namespace

// ---- Value ------------------------------------------------------------------

Value::Value(const nlohmann::json& j) : source_(Source::Json), node_(&j) {}
Value::Value(const nlohmann::ordered_json& j) : source_(Source::OrderedJson), node_(&j) {}
Value::Value(std::size_t node, const DocImpl* doc) : source_(Source::Text), index_(node), doc_(doc) {}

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
std::string_view Value::get_string() const {
    return visit([](const DocImpl& d, std::size_t n) { return d.string_at(n); },
                 [](const auto& j) { return std::string_view(j.template get_ref<const std::string&>()); });
}

template <>
Value Seq<Value>::iterator::operator*() const {
    if (seq_->doc_) return Value(pos_, seq_->doc_);
    return seq_->items_[pos_];
}
template <>
Seq<Value>::iterator& Seq<Value>::iterator::operator++() {
    pos_ = seq_->doc_ ? seq_->doc_->next_sibling(pos_) : pos_ + 1;
    return *this;
}
template <>
Value::Entry Seq<Value::Entry>::iterator::operator*() const {
    if (!seq_->doc_) return seq_->items_[pos_];
    const DocImpl& d = *seq_->doc_;
    return Value::Entry{d.string_at(pos_), Value(pos_ + 1, &d), &d, skip_blanks(d.text, d.ends[pos_])};
}
template <>
Seq<Value::Entry>::iterator& Seq<Value::Entry>::iterator::operator++() {
    pos_ = seq_->doc_ ? seq_->doc_->next_sibling(pos_ + 1) : pos_ + 1;
    return *this;
}
template <class T>
std::size_t Seq<T>::size() const {
    if (!doc_) return items_.size();
    std::size_t n = 0;
    for (auto it = begin(); it != end(); ++it) ++n;
    return n;
}
template class Seq<Value>;
template class Seq<Value::Entry>;

Seq<Value> Value::elements() const {
    Seq<Value> out;
    if (source_ == Source::Text) {
        out.doc_ = doc_;
        out.first_ = index_ + 1;
        out.stop_ = doc_->is_container(index_) ? doc_->container(index_).next : index_ + 1;
        return out;
    }
    visit([](const DocImpl&, std::size_t) {},
          [&](const auto& j) {
              for (const auto& item : j) out.items_.push_back(Value(item));
          });
    return out;
}

Seq<Value::Entry> Value::members() const {
    Seq<Entry> out;
    if (source_ == Source::Text) {
        out.doc_ = doc_;
        out.first_ = index_ + 1;
        out.stop_ = doc_->is_container(index_) ? doc_->container(index_).next : index_ + 1;
        return out;
    }
    visit([](const DocImpl&, std::size_t) {},
          [&](const auto& j) {
              if (!j.is_object()) return;
              for (auto it = j.begin(); it != j.end(); ++it)
                  out.items_.push_back(Entry{std::string_view(it.key()), Value(it.value()), nullptr, 0});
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
            const std::size_t stop = d.next_sibling(root);
            for (std::size_t i = root; i < stop; ++i) {
                while (!open.empty() && open.back() <= i) open.pop_back();
                if (!d.is_container(i)) continue;
                if (open.size() + 1 >= recursion_limit) return true;
                open.push_back(d.container(i).next);
            }
            return false;
        },
        [&](const auto& j) { return too_deep(j, recursion_limit); });
}

DecodeError Value::error(std::string message) const {
    if (source_ != Source::Text) return DecodeError{std::move(message)};
    return doc_->at(doc_->ends[index_], std::move(message));
}

DecodeError Value::error_at_start(std::string message) const {
    if (source_ != Source::Text) return DecodeError{std::move(message)};
    const std::size_t at = doc_->is_container(index_) ? doc_->container(index_).start : doc_->ends[index_];
    return doc_->at(at, std::move(message));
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

Value Document::root() const { return Value(std::size_t{0}, impl_.get()); }

Result<Document> Document::parse(std::string_view text, const ParseLimits& limits) {
    const std::size_t max_bytes = std::min<std::size_t>(limits.max_bytes, std::numeric_limits<std::uint32_t>::max() - 1);
    if (text.size() > max_bytes)
        return util::unexpected(DecodeError{
            fmt::format("JSON text of {} bytes is larger than the limit of {} bytes", text.size(), limits.max_bytes)});

    {
        auto fast = std::make_unique<DocImpl>();
        fast->text = text;
        if (FastReader(*fast, limits.recursion_limit).run()) return Document(std::move(fast));
    }
    auto impl = std::make_unique<DocImpl>();
    impl->text = text;
    ReadState st;
    st.base = text.data();
    TreeBuilder builder(*impl, st, limits.recursion_limit);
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

Status decode_value(const Value& v, std::uint16_t& out) {
    std::uint64_t wide = 0;
    if (auto st = decode_unsigned(v, std::numeric_limits<std::uint16_t>::max(), "u16", wide); !st) return st;
    out = static_cast<std::uint16_t>(wide);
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

Status check_any_json(const Value& v) {
    if (v.nests_deeper_than(ParseLimits{}.recursion_limit)) return util::unexpected(v.error("recursion limit exceeded"));
    return refuse_repeated_members(v);
}

Status decode_value(const Value& v, nlohmann::json& out) {
    if (auto st = check_any_json(v); !st) return st;
    out = v.to_json();
    return {};
}

Status decode_value(const Value& v, nlohmann::ordered_json& out) {
    if (auto st = check_any_json(v); !st) return st;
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
            auto first = members.begin();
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

Status decode_record(const Value& v, std::string_view expecting, const std::vector<Field>& list,
                     const RecordOptions& options) {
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
            auto it = elements.begin();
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
            if (it != elements.end())
                return util::unexpected(invalid_length(elements.size(), "fewer elements in array", v));
            return {};
        }
        default: return util::unexpected(invalid_type(v, expecting));
    }
}

}  // namespace util::jdec
