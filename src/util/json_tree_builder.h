// The handler of nlohmann's event parser that builds a plain JSON value with every
// cost bounded: containers nest at most `recursion_limit - 1` deep, at most
// `max_values` values are built, object members are placed in time linear in their
// number (a name given twice keeps its first place and takes the last value), and
// nothing recurses on the input's shape. parse_bounded reads with it; a reader that
// watches the events on their way hands them on to it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/json_bounded.h"
#include "util/ordered_members.h"

namespace util {

template <class J>
class JsonTreeBuilder {
public:
    using number_integer_t = typename J::number_integer_t;
    using number_unsigned_t = typename J::number_unsigned_t;
    using number_float_t = typename J::number_float_t;
    using string_t = typename J::string_t;
    using binary_t = typename J::binary_t;

    explicit JsonTreeBuilder(const JsonBounds& bounds) : bounds_(bounds) {}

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
        if constexpr (kOrdered)
            top.pending = &top.members.slot(std::move(k));
        else
            top.pending = &top.node->template get_ref<typename J::object_t&>()[std::move(k)];
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

    std::optional<J> take() {
        if (!has_root_) return std::nullopt;
        return std::move(root_);
    }
    JsonRefusal refusal() const { return refusal_; }

private:
    static constexpr bool kOrdered = std::is_same_v<J, nlohmann::ordered_json>;
    struct Frame {
        J* node;
        OrderedMembers members;  // of an ordered object, until it closes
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
        if constexpr (kOrdered)
            if (stack_.back().node->is_object()) stack_.back().members.move_to(*stack_.back().node);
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

}  // namespace util
