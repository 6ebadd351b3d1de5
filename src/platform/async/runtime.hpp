#pragma once
// The asynchronous run time: one io_context run by a few worker threads. Asynchronous commands,
// network sessions and transfers are coroutines on it.
#include <asio/io_context.hpp>

namespace vt::async {

// The process-wide context. Started on first use with `default_worker_count()` threads.
asio::io_context& io();

// Starts the workers (idempotent). Tests may call it with their own count.
void start_runtime(unsigned workers = 0);

// Stops the workers and joins them (for tests and orderly shutdown).
void stop_runtime();

}  // namespace vt::async
