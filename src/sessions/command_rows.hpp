#pragma once
// Pieces of the command-table rows that every kind of session shares: the answer of an operation's
// status, the flow control a start gives its session, and the rows of commands on one open session.
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "bridge/command.hpp"
#include "sessions/flow.hpp"

namespace vt::bridge {

// Null, or the operation's error text.
inline Answer answer_status(const Status& s) {
    if (!s) return err(s.error());
    return answer_null();
}

// The flow control of session output, which every start gives its session.
inline std::shared_ptr<sessions::FlowControl> session_flow(Context c, const Args& a) {
    c.state<sessions::FlowControl>(a);  // answers the "not managed" text when it is missing
    return c.states.shared<sessions::FlowControl>();
}

namespace detail {

template <class State, class Run>
asio::awaitable<Answer> run_on_session(Context c, Args a, Run run) {
    auto& st = c.state<State>(a);
    auto id = a.text("id");
    auto task = run(c, st, std::move(id), a);
    if constexpr (std::is_void_v<typename decltype(task)::value_type>) {
        co_await std::move(task);
        co_return answer_null();
    } else {
        co_return answer_status(co_await std::move(task));
    }
}

}  // namespace detail

// The row of an asynchronous command on the session `id` of `State`. The state is looked up first,
// then `id`; `run(c, state, id, args)` reads the rest of the arguments and answers the operation to
// await: its Status is the answer, or null when it answers nothing. The operation only starts once
// `run` has returned, so it must take what `run` read by value.
template <class State, class Run>
CommandEntry session_command(std::string_view name, Run run) {
    return {name, Mode::Async, {},
            [run](Context c, Args a) { return detail::run_on_session<State>(c, std::move(a), run); }};
}

}  // namespace vt::bridge
