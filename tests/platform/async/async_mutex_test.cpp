/*
 * Checks that an async mutex admits one coroutine at a time, serves waiters in the order they
 * queued, and tells through try_lock whether the lock was taken. Coroutines run on the shared io
 * context: run_async gives the test thread one coroutine's result, while co_spawn with use_future
 * starts many whose futures are collected later.
 */
#include "platform/async/async_mutex.hpp"

#include <atomic>
#include <mutex>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>

#include "support/run_async.hpp"

namespace vt::async {
namespace {

TEST(AsyncMutex, ExcludesAndHandsTheLockOverInArrivalOrder) {
    AsyncLocked<std::vector<int>> order;
    AsyncMutex gate;
    auto held = testing::run_async(gate.lock());
    std::atomic<int> inside{0}, most{0};
    std::vector<std::future<void>> done;
    // Tasks queue on one strand in a known order while the gate is held.
    auto strand = asio::make_strand(io());
    for (int i = 0; i < 50; ++i) {
        done.push_back(asio::co_spawn(strand, [&, i]() -> asio::awaitable<void> {
            auto g = co_await gate.lock();
            int now = ++inside;
            int prev = most.load();
            // A failed exchange reloads prev, so the loop stops as soon as the recorded maximum is
            // at least now.
            while (now > prev && !most.compare_exchange_weak(prev, now)) {
            }
            // Suspending while the gate is held lets the other tasks on the strand run; without it
            // they could hardly overlap, and most would stay 1 even with no exclusion.
            asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::milliseconds(1));
            co_await t.async_wait(asio::use_awaitable);
            (co_await order.lock())->push_back(i);
            --inside;
        }, asio::use_future));
    }
    // Gives the tasks time to queue up behind the held gate before it is released.
    testing::run_async([]() -> asio::awaitable<void> {
        asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::milliseconds(50));
        co_await t.async_wait(asio::use_awaitable);
    }());
    held.release();
    for (auto& f : done) ASSERT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(most.load(), 1);
    auto v = testing::run_async([&]() -> asio::awaitable<std::vector<int>> { co_return *(co_await order.lock()); }());
    ASSERT_EQ(v.size(), 50u);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(v[i], i);
}

TEST(AsyncMutex, TryLockFailsWhileHeld) {
    AsyncMutex m;
    auto g = m.try_lock();
    EXPECT_TRUE(g.owns());
    EXPECT_FALSE(m.try_lock().owns());
    g.release();
    EXPECT_TRUE(m.try_lock().owns());
}

}  // namespace
}  // namespace vt::async
