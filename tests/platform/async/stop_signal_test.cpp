/*
 * Checks that copies of a stop signal share one state: stopping through either copy wakes the
 * waiters of both and runs the registered callbacks once.
 */
#include "platform/async/stop_signal.hpp"

#include <atomic>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>

#include "support/run_async.hpp"

namespace vt::async {
namespace {

TEST(StopSignal, WakesEveryWaiterAndStaysSet) {
    StopSignal s;
    StopSignal copy = s;
    auto w1 = asio::co_spawn(io(), s.wait(), asio::use_future);
    auto w2 = asio::co_spawn(io(), copy.wait(), asio::use_future);
    // Besides showing that the wait does not end early, this gives the waiters time to suspend, so
    // that stop() has to wake them.
    EXPECT_EQ(w1.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    EXPECT_FALSE(copy.stopped());
    copy.stop();
    EXPECT_EQ(w1.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(w2.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_TRUE(s.stopped());
    // Sticky: a wait that starts later completes at once; stopping again changes nothing.
    s.stop();
    testing::run_async(s.wait());
}

TEST(StopSignal, CallbacksRunOnceWhetherRegisteredBeforeOrAfter) {
    StopSignal s;
    std::atomic<int> runs{0};
    s.on_stop([&] { ++runs; });
    EXPECT_EQ(runs, 0);
    s.stop();
    s.stop();
    EXPECT_EQ(runs, 1);
    // Registering after the stop runs the callback within on_stop itself, so the count is 2 right
    // away.
    s.on_stop([&] { ++runs; });
    EXPECT_EQ(runs, 2);
    EXPECT_TRUE(s.same_as(s));
    EXPECT_FALSE(s.same_as(StopSignal()));
}

}  // namespace
}  // namespace vt::async
