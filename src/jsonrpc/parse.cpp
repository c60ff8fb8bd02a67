#include "jsonrpc/parse.h"

#include <cstdint>

namespace jsonrpc {
namespace {

class LimitedDomParser : public nlohmann::detail::json_sax_dom_parser<Json> {
    using Base = nlohmann::detail::json_sax_dom_parser<Json>;

public:
    LimitedDomParser(Json& root, std::size_t max_nesting, IdTexts* id_texts)
        : Base(root, false), max_(max_nesting), id_texts_(id_texts) {}
    bool start_object(std::size_t n) {
        element();
        if (depth_ == 0) root_object_ = true;
        ++depth_;
        key_.clear();
        return depth_ <= max_ && Base::start_object(n);
    }
    bool start_array(std::size_t n) {
        element();
        return ++depth_ <= max_ && Base::start_array(n);
    }
    bool end_object() {
        --depth_;
        key_.clear();
        return Base::end_object();
    }
    bool end_array() {
        --depth_;
        return Base::end_array();
    }
    bool key(std::string& k) {
        if (depth_ == message_depth()) key_ = k;
        return Base::key(k);
    }
    bool null() { return element(), Base::null(); }
    bool boolean(bool v) { return element(), Base::boolean(v); }
    bool number_integer(std::int64_t v) { return element(), Base::number_integer(v); }
    bool number_unsigned(std::uint64_t v) { return element(), Base::number_unsigned(v); }
    bool string(std::string& v) { return element(), Base::string(v); }
    bool binary(Json::binary_t& v) { return element(), Base::binary(v); }
    bool number_float(double value, const std::string& text) {
        element();
        if (id_texts_ && depth_ == message_depth() && key_ == "id") (*id_texts_)[root_object_ ? 0 : member_ - 1] = text;
        return Base::number_float(value, text);
    }

private:
    // The object holding a message's members: the root, or a member of a batch.
    std::size_t message_depth() const { return root_object_ ? 1 : 2; }
    // Counts the members of a batch as they start.
    void element() {
        if (!root_object_ && depth_ == 1) ++member_;
    }

    std::size_t max_;
    IdTexts* id_texts_;
    std::size_t depth_ = 0;
    bool root_object_ = false;
    std::size_t member_ = 0;
    std::string key_;
};

}  // namespace

std::optional<Json> parse_message(std::string_view text, std::size_t max_nesting, IdTexts* id_texts) {
    Json root;
    LimitedDomParser sax(root, max_nesting, id_texts);
    if (!Json::sax_parse(text, &sax, nlohmann::detail::input_format_t::json, true, false) || sax.is_errored()) {
        if (id_texts) id_texts->clear();
        return std::nullopt;
    }
    return root;
}

}  // namespace jsonrpc
