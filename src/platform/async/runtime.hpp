#pragma once
// The asynchronous run time: one io_context run by a few worker threads. Asynchronous commands,
// network sessions and transfers are coroutines on it.
//
// Compiler note (GCC 12): a lambda temporary whose captures have destructors, passed as an argument
// inside a co_await expression (`co_await f([sp] {...})`), is destroyed twice. Bind such a lambda,
// or the awaitable made from it, to a name first and co_await that.
#include <asio/experimental/as_tuple.hpp>
#include <asio/io_context.hpp>
#include <asio/use_awaitable.hpp>

namespace vt::async {

// A completion for co_await that hands back the error code with the results instead of throwing.
inline constexpr auto use_tuple = asio::experimental::as_tuple(asio::use_awaitable);

// The process-wide context. Started on first use with `default_worker_count()` threads.
asio::io_context& io();

// Starts the workers (idempotent). Tests may call it with their own count.
void start_runtime(unsigned workers = 0);

// Stops the workers and joins them (for tests and orderly shutdown).
void stop_runtime();

}  // namespace vt::async
