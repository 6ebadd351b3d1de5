#pragma once
// A Result whose failure also carries a code, for the places where what happens next depends on why
// an operation failed. The text stays what the user reads; decisions look at the code only, so a
// reworded message never changes behaviour. A plain `err(...)` converts to the code's default value
// (its "anything else").
#include <string>
#include <utility>
#include <variant>

#include "platform/result.hpp"

namespace vt {

template <class Code>
struct Failure {
    Code code{};
    std::string text;
};

template <class Code>
Failure<Code> fail(Code code, std::string text) {
    return Failure<Code>{code, std::move(text)};
}

template <class T, class Code>
class [[nodiscard]] CodedResult {
public:
    CodedResult(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    CodedResult(Failure<Code> f) : v_(std::in_place_index<1>, std::move(f)) {}
    CodedResult(Error e) : v_(std::in_place_index<1>, Failure<Code>{Code{}, std::move(e.text)}) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    const std::string& error() const { return std::get<1>(v_).text; }
    Code code() const { return std::get<1>(v_).code; }
    // Without the code, for callers that only pass the text on.
    operator Result<T>() && {
        if (ok()) return Result<T>(std::move(value()));
        return err(error());
    }
    // The failure as it is, for passing it on with or without a prefix of the caller's.
    Failure<Code> failure(std::string prefix = {}) const {
        return Failure<Code>{code(), std::move(prefix) + error()};
    }

private:
    std::variant<T, Failure<Code>> v_;
};

template <class Code>
using CodedStatus = CodedResult<Unit, Code>;

}  // namespace vt
