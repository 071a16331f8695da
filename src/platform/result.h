// How every operation of the program that can fail says so: a Result, its value or a failure.
#pragma once

#include <concepts>
#include <optional>
#include <utility>

namespace tarnwick {

// A failure carries no detail: every cause is reported with the same message, in one place
// (run), where the run's outcome becomes its message and its exit status.
struct Failed {};

// The value of an operation that has none to give.
struct Done {};

// An operation's value, or the failure. Tested as a bool; the value is read with * and ->.
template <class T = Done> class [[nodiscard]] Result {
  public:
    Result() requires std::same_as<T, Done> : value_(Done{}) {}
    Result(T value) : value_(std::move(value)) {}
    Result(Failed) {}

    bool succeeded() const { return value_.has_value(); }
    explicit operator bool() const { return succeeded(); }
    T &operator*() { return *value_; }
    const T &operator*() const { return *value_; }
    T *operator->() { return &*value_; }
    const T *operator->() const { return &*value_; }

  private:
    std::optional<T> value_;
};

// What an operation that fails returns: `return failed;`.
inline constexpr Failed failed{};

} // namespace tarnwick
