#pragma once
// A coroutine parked until another thread hands it one value. The value is delivered by posting to
// the coroutine's own executor (a strand stays a strand), never inline, so the thread that wakes it
// never runs someone else's code while it holds its own locks.
#include <memory>
#include <utility>

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

namespace vt::async::detail {

template <class V>
class Parked {
public:
    template <class Handler>
    explicit Parked(Handler h) : impl_(std::make_unique<Impl<Handler>>(std::move(h))) {}

    // Wakes the parked coroutine with `v`. Call once.
    void resume(V v) {
        auto impl = std::move(impl_);
        impl->resume(std::move(v));
    }

private:
    struct Base {
        virtual ~Base() = default;
        virtual void resume(V v) = 0;
    };
    template <class Handler>
    struct Impl final : Base {
        explicit Impl(Handler h) : handler(std::move(h)) {}
        void resume(V v) override {
            auto ex = asio::get_associated_executor(handler);
            asio::post(ex, [h = std::move(handler), v = std::move(v)]() mutable { std::move(h)(std::move(v)); });
        }
        Handler handler;
    };
    std::unique_ptr<Base> impl_;
};

// Suspends the calling coroutine and gives `init` the means to wake it; `init` runs at once, on the
// caller's thread, and must either keep the Parked for later or resume it.
template <class V, class Init>
auto park(Init init) {
    return asio::async_initiate<const asio::use_awaitable_t<>, void(V)>(
        [init = std::move(init)](auto handler) mutable { init(Parked<V>(std::move(handler))); }, asio::use_awaitable);
}

}  // namespace vt::async::detail
