/*
 * Failures travel as values: make_error builds the failed side of a Result, and TRY unwraps a
 * success or passes the failure on.
 */
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace Brevon {

struct Error {
    std::string message;
};

template<typename T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> make_error(std::string message)
{
    return std::unexpected(Error { std::move(message) });
}

} // namespace Brevon

// The return leaves the enclosing function, which must itself return a std::expected with Error.
#define TRY(expression)                                         \
    __extension__({                                             \
        auto _result = (expression);                            \
        if (!_result) [[unlikely]]                              \
            return std::unexpected(std::move(_result).error()); \
        std::move(_result).value();                             \
    })
