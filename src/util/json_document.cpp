#include "util/json_document.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "util/c_strtod.h"
#include "util/json_document_impl.h"
#include "util/lexer_input.h"
#include "util/utf8.h"

namespace util::jdec {

using detail::DocImpl;
using detail::is_blank;
using detail::skip_blanks;

namespace {

using nlohmann::json;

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

}  // namespace util::jdec
