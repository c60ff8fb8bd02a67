#include "util/json_bounded.h"

#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace util {

namespace {

template <class J>
class Builder {
public:
    using number_integer_t = typename J::number_integer_t;
    using number_unsigned_t = typename J::number_unsigned_t;
    using number_float_t = typename J::number_float_t;
    using string_t = typename J::string_t;
    using binary_t = typename J::binary_t;

    explicit Builder(const JsonBounds& bounds) : bounds_(bounds) {}

    bool null() { return place(J(nullptr)); }
    bool boolean(bool v) { return place(J(v)); }
    bool number_integer(number_integer_t v) { return place(J(v)); }
    bool number_unsigned(number_unsigned_t v) { return place(J(v)); }
    bool number_float(number_float_t v, const string_t&) { return place(J(v)); }
    bool string(string_t& v) { return place(J(std::move(v))); }
    bool binary(binary_t&) { return false; }

    bool start_object(std::size_t) { return open(J::object()); }
    bool start_array(std::size_t) { return open(J::array()); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(string_t& k) {
        Frame& top = stack_.back();
        auto& members = top.node->template get_ref<typename J::object_t&>();
        if constexpr (std::is_same_v<J, nlohmann::ordered_json>) {
            // ordered_json looks a name up by scanning its members; an index keeps a
            // large object linear to build.
            auto [it, added] = top.index.try_emplace(k, members.size());
            if (added) {
                using Base = std::vector<std::pair<const std::string, J>>;
                static_cast<Base&>(members).emplace_back(std::move(k), J());
                top.pending = &static_cast<Base&>(members).back().second;
            } else {
                top.pending = &static_cast<std::vector<std::pair<const std::string, J>>&>(members)[it->second].second;
            }
        } else {
            top.pending = &members[std::move(k)];
        }
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

    std::optional<J> take() {
        if (!has_root_) return std::nullopt;
        return std::move(root_);
    }
    JsonRefusal refusal() const { return refusal_; }

private:
    struct Frame {
        J* node;
        std::unordered_map<std::string, std::size_t> index;
        J* pending = nullptr;
    };

    bool count() {
        if (++values_ > bounds_.max_values) {
            refusal_ = JsonRefusal::TooManyValues;
            return false;
        }
        return true;
    }

    // Puts a finished value where it belongs and answers where it now lives.
    J* put(J&& v) {
        if (stack_.empty()) {
            root_ = std::move(v);
            has_root_ = true;
            return &root_;
        }
        Frame& top = stack_.back();
        if (top.node->is_array()) {
            auto& items = top.node->template get_ref<typename J::array_t&>();
            items.push_back(std::move(v));
            return &items.back();
        }
        *top.pending = std::move(v);
        return top.pending;
    }

    bool place(J&& v) {
        if (!count()) return false;
        put(std::move(v));
        return true;
    }

    bool open(J&& container) {
        if (stack_.size() + 1 >= bounds_.recursion_limit) {
            refusal_ = JsonRefusal::TooDeep;
            return false;
        }
        if (!count()) return false;
        // Children are added only after this container closes in its parent, so the
        // pointer stays valid while the container is open.
        stack_.push_back(Frame{put(std::move(container)), {}, nullptr});
        return true;
    }

    bool close() {
        stack_.pop_back();
        return true;
    }

    const JsonBounds& bounds_;
    std::vector<Frame> stack_;
    J root_;
    bool has_root_ = false;
    std::size_t values_ = 0;
    JsonRefusal refusal_ = JsonRefusal::Malformed;
};

template <class J>
BoundedParse<J> parse_with(std::string_view text, const JsonBounds& bounds) {
    Builder<J> builder(bounds);
    BoundedParse<J> out;
    bool ok = false;
    try {
        ok = J::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json, true);
    } catch (const std::bad_alloc&) {
        ok = false;
    }
    if (ok) out.value = builder.take();
    if (!out.value) out.refusal = builder.refusal();
    return out;
}

}  // namespace

BoundedParse<nlohmann::ordered_json> parse_bounded_ordered(std::string_view text, const JsonBounds& bounds) {
    return parse_with<nlohmann::ordered_json>(text, bounds);
}

BoundedParse<nlohmann::json> parse_bounded(std::string_view text, const JsonBounds& bounds) {
    return parse_with<nlohmann::json>(text, bounds);
}

namespace {
template <class J>
std::size_t depth_of(const J& value) {
    std::size_t deepest = 0;
    std::vector<std::pair<const J*, std::size_t>> todo{{&value, 0}};
    while (!todo.empty()) {
        auto [j, depth] = todo.back();
        todo.pop_back();
        if (!j->is_structured()) continue;
        if (depth + 1 > deepest) deepest = depth + 1;
        for (const auto& child : *j) todo.emplace_back(&child, depth + 1);
    }
    return deepest;
}
}  // namespace

std::size_t nesting_depth(const nlohmann::json& value) { return depth_of(value); }
std::size_t nesting_depth(const nlohmann::ordered_json& value) { return depth_of(value); }

}  // namespace util
