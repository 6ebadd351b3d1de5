#pragma once
// Runs a coroutine on the run time and waits for its result.
#include <chrono>
#include <future>
#include <stdexcept>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include "platform/async/runtime.hpp"

namespace vt::testing {

template <class T>
T run_async(asio::awaitable<T> aw, std::chrono::seconds limit = std::chrono::seconds(20)) {
    auto f = asio::co_spawn(async::io(), std::move(aw), asio::use_future);
    if (f.wait_for(limit) != std::future_status::ready) throw std::runtime_error("coroutine did not finish in time");
    return f.get();
}

}  // namespace vt::testing
