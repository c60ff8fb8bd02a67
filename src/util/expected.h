// A small stand-in for std::expected (C++23): a value or an error, never both.
#pragma once

#include <cassert>
#include <type_traits>
#include <optional>
#include <utility>
#include <variant>

namespace util {

template <class E>
struct Unexpected {
    E error;
};

// decay_t makes the stored type a plain value: `unexpected(errno)` copies the int, and a string
// literal is kept as a const char*.
template <class E>
Unexpected<std::decay_t<E>> unexpected(E&& e) {
    return {std::forward<E>(e)};
}

// The variant's index tells the two sides apart, 0 for the value and 1 for the error. Construction
// and access go by index, so T and E may be the same type.
template <class T, class E>
class Expected {
public:
    Expected() requires std::is_default_constructible_v<T> : v_(std::in_place_index<0>) {}
    Expected(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT implicit
    template <class G>
    Expected(Unexpected<G> e) : v_(std::in_place_index<1>, std::move(e.error)) {}  // NOLINT

    bool has_value() const noexcept { return v_.index() == 0; }
    explicit operator bool() const noexcept { return has_value(); }

    // Call only after has_value. The assert stops a debug build; with asserts off, std::get throws
    // bad_variant_access.
    T& value() & { assert(has_value()); return std::get<0>(v_); }
    const T& value() const& { assert(has_value()); return std::get<0>(v_); }
    T&& value() && { assert(has_value()); return std::get<0>(std::move(v_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    E& error() & { assert(!has_value()); return std::get<1>(v_); }
    const E& error() const& { assert(!has_value()); return std::get<1>(v_); }
    E&& error() && { assert(!has_value()); return std::get<1>(std::move(v_)); }

    // Returns a T by value in both cases, so the result does not refer to this object or to the
    // fallback's storage.
    template <class U>
    T value_or(U&& fallback) const& { return has_value() ? value() : static_cast<T>(std::forward<U>(fallback)); }

private:
    std::variant<T, E> v_;
};

// Success carries no data, so only an error is stored, and `return {}` means success.
template <class E>
class Expected<void, E> {
public:
    Expected() = default;
    template <class G>
    Expected(Unexpected<G> e) : err_(std::move(e.error)) {}  // NOLINT

    bool has_value() const noexcept { return !err_.has_value(); }
    explicit operator bool() const noexcept { return has_value(); }
    E& error() & { assert(err_); return *err_; }
    const E& error() const& { assert(err_); return *err_; }
    E&& error() && { assert(err_); return std::move(*err_); }

private:
    std::optional<E> err_;
};

}  // namespace util
