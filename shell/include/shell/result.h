/*
 * Carries either a value or a boxed failure text back to the caller. A function can return a plain
 * value or a make_error() box, since both convert implicitly; the caller tests ok() before reading
 * either, and take_error() hands the box on to a Result of another type.
 */
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <variant>

namespace shell {

// A failure that can be described as text. Errors travel boxed (heap
// allocated) so that a Result stays one pointer wide on the success path.
class Error {
public:
    explicit Error(std::string description) : description_(std::move(description)) {}
    const std::string& description() const noexcept { return description_; }

private:
    std::string description_;
};

using BoxedError = std::unique_ptr<Error>;

inline BoxedError make_error(std::string description)
{
    return std::make_unique<Error>(std::move(description));
}

template <typename T = void>
class [[nodiscard]] Result {
public:
    Result(T value) : state_(std::move(value)) {}
    Result(BoxedError error) : state_(std::move(error)) {}

    // Index 0 is the value, 1 the error; std::get throws std::bad_variant_access when the other
    // one is read.
    bool ok() const noexcept { return state_.index() == 0; }
    explicit operator bool() const noexcept { return ok(); }

    T& value() & { return std::get<0>(state_); }
    const T& value() const& { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }

    const Error& error() const { return *std::get<1>(state_); }
    BoxedError take_error() && { return std::get<1>(std::move(state_)); }

private:
    std::variant<T, BoxedError> state_;
};

// A variant can't hold void, so a null box means success here, and error() may only be called
// after a failure.
template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(BoxedError error) : error_(std::move(error)) {}

    static Result success() { return {}; }

    bool ok() const noexcept { return error_ == nullptr; }
    explicit operator bool() const noexcept { return ok(); }

    const Error& error() const { return *error_; }
    // Moving the box out leaves null, so ok() returns true afterwards: test it first.
    BoxedError take_error() && { return std::move(error_); }

private:
    BoxedError error_;
};

}  // namespace shell
