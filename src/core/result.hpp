/*
 * Result<T> holds either a value or an Error in a variant, and Result<void> (Status) holds a flag
 * and an Error. The TRY macros return a failure early from any function whose return type can be
 * built from an Error.
 */
#pragma once
// Errors cross module boundaries as values: the text is the whole error, exactly as the
// page will see it.

#include <string>
#include <utility>
#include <variant>

namespace tessel {

struct Error {
    std::string text;
};

inline Error fail(std::string text) { return Error{std::move(text)}; }

template <class T>
class [[nodiscard]] Result {
public:
    // Both constructors are implicit, so a function returning Result<T> can return a T or
    // fail(...) directly.
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    // std::get throws std::bad_variant_access when the result holds an Error, so check ok() first.
    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    const std::string& error() const { return std::get<1>(v_).text; }
    Error take_error() && { return std::get<1>(std::move(v_)); }

private:
    std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : error_(std::move(error)), failed_(true) {}

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    const std::string& error() const { return error_.text; }
    Error take_error() && { return std::move(error_); }

private:
    Error error_;
    bool failed_ = false;
};

using Status = Result<void>;

}  // namespace tessel

// Propagate a failure: TRY(expr) for Result<void>, TRY_ASSIGN(var, expr) for values.
#define TESSEL_CONCAT_(a, b) a##b
#define TESSEL_CONCAT(a, b) TESSEL_CONCAT_(a, b)
// auto&& binds the result without a copy, and the enclosing function's return type must be
// constructible from Error.
#define TRY(expr)                                                   \
    do {                                                            \
        auto&& tessel_try_r_ = (expr);                              \
        if (!tessel_try_r_.ok()) return std::move(tessel_try_r_).take_error(); \
    } while (0)
// Expands to three statements rather than one, so var may be a declaration that stays in scope
// after the macro; __LINE__ gives the temporary a name of its own on each line.
#define TRY_ASSIGN_IMPL_(tmp, var, expr)                 \
    auto tmp = (expr);                                   \
    if (!tmp.ok()) return std::move(tmp).take_error();   \
    var = std::move(tmp).value()
#define TRY_ASSIGN(var, expr) TRY_ASSIGN_IMPL_(TESSEL_CONCAT(tessel_try_v_, __LINE__), var, expr)
