/*
 * Exercises a bounded or unbounded channel between coroutines: order of delivery, waiting for
 * room, and closing from either end. Senders can be copied and the receiver is moved, so the tests
 * close a side by destroying its handles or overwriting them. Coroutines spawned on the io context
 * play the other party while the test thread drives its own side through run_async or the try_
 * calls. Short pauses let a spawned coroutine reach its suspended state before the test acts on
 * it.
 */
#include "platform/async/channel.hpp"

#include <atomic>
#include <string>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "support/run_async.hpp"

namespace vt::async {
namespace {

using testing::run_async;
using IntChannel = Channel<int>;

asio::awaitable<void> pause(std::chrono::milliseconds d) {
    asio::steady_timer t(co_await asio::this_coro::executor, d);
    co_await t.async_wait(asio::use_awaitable);
}

TEST(Channel, DeliversInSendOrderThroughABoundedQueue) {
    auto [tx, rx] = IntChannel::open(4);
    // The sender puts 1000 values through a queue of 4: it must wait for room many times.
    asio::co_spawn(io(), [tx = std::move(tx)]() mutable -> asio::awaitable<void> {
        for (int i = 0; i < 1000; ++i) co_await tx.send(i);
    }, asio::detached);
    // The loop ends when recv gives nullopt, which needs the sender gone: tx was moved into the
    // spawned lambda and goes away with it after the last send.
    std::vector<int> got = run_async([](IntChannel::Receiver rx) -> asio::awaitable<std::vector<int>> {
        std::vector<int> v;
        while (auto x = co_await rx.recv()) v.push_back(*x);
        co_return v;
    }(std::move(rx)));
    ASSERT_EQ(got.size(), 1000u);
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(got[i], i);
}

TEST(Channel, ASendWaitsForRoom) {
    auto [tx, rx] = IntChannel::open(1);
    EXPECT_EQ(tx.try_send(1), TrySend::Sent);
    EXPECT_EQ(tx.try_send(2), TrySend::Full);
    std::atomic<bool> sent{false};
    asio::co_spawn(io(), [&sent, tx]() mutable -> asio::awaitable<void> {
        co_await tx.send(3);
        sent = true;
    }, asio::detached);
    run_async(pause(std::chrono::milliseconds(100)));
    EXPECT_FALSE(sent.load());
    EXPECT_EQ(rx.try_recv(), 1);  // makes room: the waiting send goes in
    EXPECT_EQ(run_async(rx.recv()), 3);
    // The value can arrive before the sender's coroutine has resumed and set the flag, so this
    // polls for up to 500 times 10 ms. It also matters for lifetime, as that coroutine holds a
    // reference to sent.
    for (int i = 0; i < 500 && !sent; ++i) run_async(pause(std::chrono::milliseconds(10)));
    EXPECT_TRUE(sent.load());
}

TEST(Channel, ClosesWhenTheLastSenderGoesAfterDrainingWhatIsQueued) {
    auto [tx, rx] = IntChannel::open(kUnbounded);
    {
        IntChannel::Sender copy = tx;
        EXPECT_EQ(copy.try_send(1), TrySend::Sent);
    }
    EXPECT_EQ(tx.try_send(2), TrySend::Sent);
    // The copy ended with its scope, so overwriting tx drops the last sender while 1 and 2 are
    // still queued.
    tx = IntChannel::Sender();
    EXPECT_EQ(run_async(rx.recv()), 1);
    EXPECT_EQ(run_async(rx.recv()), 2);
    EXPECT_EQ(run_async(rx.recv()), std::nullopt);
}

TEST(Channel, AWaitingReceiverWakesWhenTheLastSenderGoes) {
    auto [tx, rx] = IntChannel::open(2);
    auto f = asio::co_spawn(io(), rx.recv(), asio::use_future);
    run_async(pause(std::chrono::milliseconds(50)));
    tx = IntChannel::Sender();
    ASSERT_EQ(f.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(f.get(), std::nullopt);
}

TEST(Channel, SendsFailOnceTheReceiverIsGoneAndBlockedSendersWake) {
    auto [tx, rx] = IntChannel::open(1);
    EXPECT_EQ(tx.try_send(1), TrySend::Sent);
    auto blocked = asio::co_spawn(io(), tx.send(2), asio::use_future);
    // The value 1 fills the only slot, so by now send(2) should be suspended, and destroying the
    // receiver has to wake it with false.
    run_async(pause(std::chrono::milliseconds(50)));
    { auto gone = std::move(rx); }
    ASSERT_EQ(blocked.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_FALSE(blocked.get());
    EXPECT_EQ(tx.try_send(3), TrySend::Closed);
    EXPECT_FALSE(run_async(tx.send(4)));
    EXPECT_FALSE(tx.open());
}

}  // namespace
}  // namespace vt::async
