#pragma once

#include "base/error.h"

#include <QString>
#include <gtest/gtest.h>
#include <optional>
#include <utility>

namespace vindrel::test {

// The E (an Error unless named) that call throws; a test failure, and
// nothing, when it throws none. Any other exception goes on up.
template <typename E = Error, typename F> std::optional<E> thrown(F &&call)
{
    try {
        std::forward<F>(call)();
    } catch (const E &e) {
        return e;
    }
    ADD_FAILURE() << "no error was thrown";
    return std::nullopt;
}

// The message of the E that call throws, as above; empty when none is.
template <typename E = Error, typename F> QString thrownMessage(F &&call)
{
    const std::optional<E> error = thrown<E>(std::forward<F>(call));
    return error ? error->message() : QString();
}

} // namespace vindrel::test
