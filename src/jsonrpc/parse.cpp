#include "jsonrpc/parse.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "util/c_strtod.h"
#include "util/json_tree_builder.h"
#include "util/lexer_input.h"

namespace jsonrpc {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The well-formed number at the start of `s`, or nothing.
std::string_view number_at(std::string_view s) {
    std::size_t i = 0;
    auto digits = [&] {
        const std::size_t from = i;
        while (i < s.size() && is_digit(s[i])) ++i;
        return i > from;
    };
    if (i < s.size() && s[i] == '-') ++i;
    if (i < s.size() && s[i] == '0') ++i;
    else if (!digits()) return {};
    if (i < s.size() && s[i] == '.' && (++i, !digits())) return {};
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        if (!digits()) return {};
    }
    return s.substr(0, i);
}

// Builds the message and learns, on the way, the source text of each message's id
// that the built value would not write back the same.
class MessageReader {
public:
    MessageReader(std::string_view text, util::ReadState& reading, std::size_t max_nesting, IdTexts* id_texts)
        : text_(text), reading_(reading), bounds_{.recursion_limit = max_nesting + 1}, tree_(bounds_),
          id_texts_(id_texts) {}

    bool start_object(std::size_t n) {
        element();
        if (depth_ == 0) root_object_ = true;
        ++depth_;
        return tree_.start_object(n);
    }
    bool start_array(std::size_t n) {
        element();
        ++depth_;
        return tree_.start_array(n);
    }
    bool end_object() {
        --depth_;
        return tree_.end_object();
    }
    bool end_array() {
        --depth_;
        return tree_.end_array();
    }
    bool key(std::string& k) {
        if (depth_ == message_depth() && k == "id") read_id();
        return tree_.key(k);
    }
    bool null() { return element(), tree_.null(); }
    bool boolean(bool v) { return element(), tree_.boolean(v); }
    bool number_integer(std::int64_t v) { return element(), tree_.number_integer(v); }
    bool number_unsigned(std::uint64_t v) {
        element();
        if (huge_id_) {
            // The id shown as 0 stays a number no request of ours can have.
            const double huge = *huge_id_;
            huge_id_.reset();
            return tree_.number_float(huge, {});
        }
        return tree_.number_unsigned(v);
    }
    bool number_float(double v, const std::string& s) { return element(), tree_.number_float(v, s); }
    bool string(std::string& v) { return element(), tree_.string(v); }
    bool binary(Json::binary_t& v) { return element(), tree_.binary(v); }
    bool parse_error(std::size_t at, const std::string& token, const nlohmann::detail::exception& e) {
        return tree_.parse_error(at, token, e);
    }

    std::optional<Json> take() { return tree_.take(); }

private:
    // The object holding a message's members: the root, or a member of a batch.
    std::size_t message_depth() const { return root_object_ ? 1 : 2; }
    // Counts the members of a batch as they start.
    void element() {
        if (!root_object_ && depth_ == 1) ++member_;
    }

    // At the name of a message's id, before the lexer reads on: a number that follows
    // is taken from the text as it stands.
    void read_id() {
        const std::size_t message = root_object_ ? 0 : member_ - 1;
        if (id_texts_) id_texts_->erase(message);
        std::size_t p = reading_.fetched;
        while (p < text_.size() && is_blank(text_[p])) ++p;
        if (p >= text_.size() || text_[p] != ':') return;
        ++p;
        while (p < text_.size() && is_blank(text_[p])) ++p;
        const std::string_view number = number_at(text_.substr(p));
        // A short plain integer writes back as it came, but for -0.
        if (number.empty() || (number.size() <= 18 && number.find_first_of(".eE") == std::string_view::npos &&
                               number != "-0"))
            return;
        std::string exact(number);
        if (const double value = util::c_strtod(exact.c_str()); std::isinf(value)) {
            // The lexer would refuse it; it reads a plain 0 of the same length instead.
            reading_.masked_from = p;
            reading_.masked_to = p + number.size();
            huge_id_ = value;
        }
        if (id_texts_) (*id_texts_)[message] = std::move(exact);
    }

    std::string_view text_;
    util::ReadState& reading_;
    util::JsonBounds bounds_;
    util::JsonTreeBuilder<Json> tree_;
    IdTexts* id_texts_;
    std::size_t depth_ = 0;
    bool root_object_ = false;
    std::size_t member_ = 0;
    std::optional<double> huge_id_;
};

}  // namespace

std::optional<Json> parse_message(std::string_view text, std::size_t max_nesting, IdTexts* id_texts) {
    if (id_texts) id_texts->clear();
    // nlohmann's lexer takes a NUL byte for the end of the input, and no JSON text
    // holds one.
    if (text.find('\0') != std::string_view::npos) return std::nullopt;
    util::ReadState reading{.base = text.data()};
    MessageReader reader(text, reading, max_nesting, id_texts);
    util::TrackingIterator first(text.data(), &reading), last(text.data() + text.size(), &reading);
    std::optional<Json> message;
    if (Json::sax_parse(first, last, &reader, nlohmann::detail::input_format_t::json, true, false))
        message = reader.take();
    if (!message && id_texts) id_texts->clear();
    return message;
}

}  // namespace jsonrpc
