#include "jsonrpc/parse.h"

namespace jsonrpc {
namespace {

class LimitedDomParser : public nlohmann::detail::json_sax_dom_parser<Json> {
public:
    LimitedDomParser(Json& root, std::size_t max_nesting)
        : json_sax_dom_parser(root, false), max_(max_nesting) {}
    bool start_object(std::size_t n) { return ++depth_ <= max_ && json_sax_dom_parser::start_object(n); }
    bool start_array(std::size_t n) { return ++depth_ <= max_ && json_sax_dom_parser::start_array(n); }
    bool end_object() { --depth_; return json_sax_dom_parser::end_object(); }
    bool end_array() { --depth_; return json_sax_dom_parser::end_array(); }

private:
    std::size_t max_;
    std::size_t depth_ = 0;
};

}  // namespace

std::optional<Json> parse_message(std::string_view text, std::size_t max_nesting) {
    Json root;
    LimitedDomParser sax(root, max_nesting);
    if (!Json::sax_parse(text, &sax, nlohmann::detail::input_format_t::json, true, false) || sax.is_errored())
        return std::nullopt;
    return root;
}

}  // namespace jsonrpc
