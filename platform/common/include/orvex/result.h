// A small expected-like result type: a value or an error, never an exception.
#pragma once

#include <cassert>
#include <string>
#include <utility>
#include <variant>

namespace orvex {

template <typename E>
struct Unexpected {
  E error;
};

template <typename E>
Unexpected<std::decay_t<E>> fail(E&& error) {
  return {std::forward<E>(error)};
}

inline Unexpected<std::string> fail(const char* error) { return {std::string(error)}; }

template <typename T, typename E = std::string>
class Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  template <typename F>
  Result(Unexpected<F> error) : state_(std::in_place_index<1>, E(std::move(error.error))) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { assert(ok()); return std::get<0>(state_); }
  const T& value() const& { assert(ok()); return std::get<0>(state_); }
  T&& value() && { assert(ok()); return std::get<0>(std::move(state_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const E& error() const { assert(!ok()); return std::get<1>(state_); }
  E&& take_error() { assert(!ok()); return std::get<1>(std::move(state_)); }

  template <typename U>
  T value_or(U&& other) const { return ok() ? value() : T(std::forward<U>(other)); }

 private:
  std::variant<T, E> state_;
};

// Result of an operation that yields nothing on success.
template <typename E>
class Result<void, E> {
 public:
  Result() = default;
  template <typename F>
  Result(Unexpected<F> error) : error_(E(std::move(error.error))), failed_(true) {}

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const E& error() const { assert(failed_); return error_; }

 private:
  E error_{};
  bool failed_ = false;
};

using Status = Result<void>;

}  // namespace orvex
