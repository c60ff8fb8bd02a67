// The completion token for coroutine code that wants an operation's error code in a
// tuple beside its result, instead of an exception (heavy: include only in .cpp files).
#pragma once

#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>

namespace runtime {

inline constexpr auto tuple_awaitable = asio::experimental::as_tuple(asio::use_awaitable);

}  // namespace runtime
