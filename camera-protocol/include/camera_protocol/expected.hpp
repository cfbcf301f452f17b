// A small stand-in for C++23's std::expected: a value or an error, never both.
#pragma once

#include <cassert>
#include <type_traits>
#include <utility>
#include <variant>

namespace camera_protocol {

// Carries a failure as a type of its own, so that returning unexpected(e) selects the error side
// of Expected even when value and error have the same type. Callers test an Expected first and
// then take value() or error(); assertions guard both accessors. The general form keeps one of the
// two in a variant, while the void form keeps an error beside a flag.
template <class E> class Unexpected {
  public:
    explicit Unexpected(E error) : error_(std::move(error)) {}
    E& error() & { return error_; }
    const E& error() const& { return error_; }
    E&& error() && { return std::move(error_); }

  private:
    E error_;
};

// Decay turns a string literal into a const char*, from which Expected's error constructor can
// then build a std::string.
template <class E> Unexpected<std::decay_t<E>> unexpected(E&& error) {
    return Unexpected<std::decay_t<E>>(std::forward<E>(error));
}

// Ignoring a returned result draws a compiler warning, so callers that mean to ignore one cast it
// to void.
template <class T, class E> class [[nodiscard]] Expected {
  public:
    using value_type = T;
    using error_type = E;

    Expected() requires std::is_default_constructible_v<T> : store_(std::in_place_index<0>) {}
    template <class U = T>
    requires std::is_constructible_v<T, U&&> &&(!std::is_same_v<std::decay_t<U>, Expected>)&&(
        !std::is_same_v<std::decay_t<U>, Unexpected<E>>)Expected(U&& value)
        : store_(std::in_place_index<0>, std::forward<U>(value)) {}
    template <class G>
    Expected(Unexpected<G> error) : store_(std::in_place_index<1>, std::move(error).error()) {}

    // Asks for the index, not the type, so it also works when T and E are the same.
    bool has_value() const { return store_.index() == 0; }
    explicit operator bool() const { return has_value(); }

    // With assertions compiled out, std::get still throws std::bad_variant_access when an error is
    // held.
    T& value() & { return assert(has_value()), std::get<0>(store_); }
    const T& value() const& { return assert(has_value()), std::get<0>(store_); }
    T&& value() && { return assert(has_value()), std::get<0>(std::move(store_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    E& error() & { return assert(!has_value()), std::get<1>(store_); }
    const E& error() const& { return assert(!has_value()), std::get<1>(store_); }
    E&& error() && { return assert(!has_value()), std::get<1>(std::move(store_)); }

    // Returns a copy of the held value; the fallback is converted to T only on failure.
    template <class U> T value_or(U&& fallback) const& {
        return has_value() ? value() : static_cast<T>(std::forward<U>(fallback));
    }

  private:
    std::variant<T, E> store_;
};

template <class E> class [[nodiscard]] Expected<void, E> {
  public:
    using value_type = void;
    using error_type = E;

    Expected() = default;
    template <class G>
    Expected(Unexpected<G> error) : error_(std::move(error).error()), failed_(true) {}

    bool has_value() const { return !failed_; }
    explicit operator bool() const { return has_value(); }
    void value() const { assert(has_value()); }

    E& error() & { return assert(failed_), error_; }
    const E& error() const& { return assert(failed_), error_; }
    E&& error() && { return assert(failed_), std::move(error_); }

  private:
    // Exists on success too, so E must be default constructible, and `failed_` alone tells whether
    // it means anything.
    E error_{};
    bool failed_ = false;
};

} // namespace camera_protocol
