// Failures are values: a Result holds either the answer or the system's own failure text.
// Texts are built where the failure is understood and carried upward unchanged, so each
// command turns them into its answer in one place.
#pragma once

#include <cassert>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace vesk {

// The failure side of a Result: one line of English (or a short code with a bar).
struct Error {
  std::string text;
};

inline Error fail(std::string text) { return Error{std::move(text)}; }

// `E` is the failure's shape: the system's text by default; a platform port may keep more
// (a Windows failure keeps its code beside its message).
template <class T, class E = Error>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(E e) : v_(std::in_place_index<1>, std::move(e)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { assert(ok()); return std::get<0>(v_); }
  const T& value() const& { assert(ok()); return std::get<0>(v_); }
  T&& value() && { assert(ok()); return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const E& failure() const { assert(!ok()); return std::get<1>(v_); }
  const std::string& error() const requires std::is_same_v<E, Error> { return failure().text; }
  E take_error() && { assert(!ok()); return std::get<1>(std::move(v_)); }

  template <class U>
  T value_or(U&& other) const& { return ok() ? value() : T(std::forward<U>(other)); }

 private:
  std::variant<T, E> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error e) : failed_(true), error_(std::move(e.text)) {}

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const std::string& error() const { assert(failed_); return error_; }
  Error take_error() && { return Error{std::move(error_)}; }

 private:
  bool failed_ = false;
  std::string error_;
};

using Status = Result<void>;

}  // namespace vesk

// Hands a failure of `expr` up to the caller unchanged.
#define VESK_TRY(expr)                                   \
  do {                                                   \
    auto vesk_try_ = (expr);                             \
    if (!vesk_try_) return std::move(vesk_try_).take_error(); \
  } while (0)
