// The machinery under every session kind: the table of live sessions and the reader ending.
#include "sessions/session.hpp"

#include <gtest/gtest.h>

#include "sessions/output.hpp"
#include "sessions/registry.hpp"
#include "support/fake_app.hpp"

namespace vt::sessions {
namespace {

// A session that remembers how it was closed.
struct Recorder final : Session {
    asio::awaitable<Status> write(std::string) override { co_return ok_status(); }
    void close(Ending how) override { closes.push_back(how); }
    std::vector<Ending> closes;
};

TEST(SessionTable, ReplaceFindTakeAndStartsInProgress) {
    SessionTable<Recorder> table("Kind session not found");
    auto first = std::make_shared<Recorder>(), second = std::make_shared<Recorder>();

    EXPECT_EQ(table.find("a").error(), "Kind session not found");
    ASSERT_TRUE(table.put("a", first));
    EXPECT_EQ(*table.find("a"), first);
    // A second session under a live id replaces the first, which goes quietly.
    ASSERT_TRUE(table.put("a", second));
    EXPECT_EQ(first->closes, std::vector<Ending>{Ending::Quiet});
    EXPECT_EQ(*table.find("a"), second);
    // Taking leaves the closing to the caller; a second take finds nothing and is no error.
    EXPECT_EQ(*table.take("a"), second);
    EXPECT_TRUE(second->closes.empty());
    EXPECT_EQ(*table.take("a"), nullptr);

    // A start that connects first: a close meanwhile stops it, and its session is refused.
    auto late = std::make_shared<Recorder>();
    async::StopSignal start = table.begin_start("b");
    EXPECT_EQ(table.find("b").error(), "Kind session not found") << "not live while connecting";
    (void)table.take("b");
    EXPECT_TRUE(start.stopped());
    EXPECT_FALSE(table.finish_start("b", start, late));
    // A newer start of the id stops an older one and ends a live session of it quietly.
    auto live = std::make_shared<Recorder>();
    ASSERT_TRUE(table.put("c", live));
    async::StopSignal older = table.begin_start("c");
    EXPECT_EQ(live->closes, std::vector<Ending>{Ending::Quiet});
    async::StopSignal newer = table.begin_start("c");
    EXPECT_TRUE(older.stopped());
    EXPECT_FALSE(table.finish_start("c", older, std::make_shared<Recorder>()));
    EXPECT_TRUE(table.finish_start("c", newer, late));
    EXPECT_EQ(*table.find("c"), late);

    // Everything at once, quietly: the page that owned the sessions is gone.
    auto other = std::make_shared<Recorder>();
    ASSERT_TRUE(table.put("d", other));
    async::StopSignal pending = table.begin_start("e");
    table.close_all();
    EXPECT_EQ(late->closes, std::vector<Ending>{Ending::Quiet});
    EXPECT_EQ(other->closes, std::vector<Ending>{Ending::Quiet});
    EXPECT_TRUE(pending.stopped());
    EXPECT_EQ(table.size(), 0u);

    table.poison();
    EXPECT_EQ(table.find("a").error(), "poisoned lock: another task failed inside");
    EXPECT_EQ(table.put("a", first).error(), "poisoned lock: another task failed inside");
}

// Sessions of two kinds the registry keeps itself, and one whose table its kind keeps.
template <Kind K>
struct KindRecorder final : Session {
    static constexpr Kind kKind = K;
    asio::awaitable<Status> write(std::string) override { co_return ok_status(); }
    void close(Ending how) override {
        closes.push_back(how);
        if (log) log->push_back(K);
    }
    std::vector<Ending> closes;
    std::vector<Kind>* log = nullptr;
};

TEST(SessionRegistry, ReachesEachKindByItsRowAndClosesAllInRowOrder) {
    SessionRegistry registry;
    std::vector<Kind> order;
    auto serial = std::make_shared<KindRecorder<Kind::Serial>>();
    auto local = std::make_shared<KindRecorder<Kind::Local>>();
    serial->log = local->log = &order;
    ASSERT_TRUE(registry.table<KindRecorder<Kind::Serial>>()->put("a", serial));
    ASSERT_TRUE(registry.table<KindRecorder<Kind::Local>>()->put("a", local));
    EXPECT_EQ(registry.table<KindRecorder<Kind::Local>>()->size(), 1u) << "one table per kind, made once";

    // The same id under two kinds is two sessions; each kind answers its own "not found".
    EXPECT_EQ(*registry.find(Kind::Serial, "a"), serial);
    EXPECT_EQ(*registry.find(Kind::Local, "a"), local);
    EXPECT_EQ(registry.find(Kind::Telnet, "a").error(), "Telnet session not found") << "a kind with no table yet";
    EXPECT_EQ(registry.find(Kind::Local, "b").error(), "PTY session not found");
    EXPECT_EQ(registry.find(Kind::Serial, "b").error(), "Serial session not found");
    EXPECT_EQ(registry.find(Kind::Ssh, "b").error(), "Connection not found");

    // A close by kind reports; closing what is not there is no error.
    ASSERT_TRUE(registry.close(Kind::Serial, "a"));
    EXPECT_EQ(serial->closes, std::vector<Ending>{Ending::Reported});
    EXPECT_EQ(registry.find(Kind::Serial, "a").error(), "Serial session not found");
    EXPECT_TRUE(registry.close(Kind::Serial, "a"));
    EXPECT_TRUE(registry.close(Kind::Telnet, "a"));

    // A table kept elsewhere joins with its own way of ending everything; all end in row order.
    auto ssh_table = std::make_shared<SessionTable<KindRecorder<Kind::Ssh>>>("Connection not found");
    auto remote = std::make_shared<KindRecorder<Kind::Ssh>>();
    remote->log = &order;
    ASSERT_TRUE(ssh_table->put("a", remote));
    bool supervisors_stopped = false;
    registry.adopt(Kind::Ssh, ssh_table, [&] {
        supervisors_stopped = true;
        ssh_table->close_all();
    });
    EXPECT_EQ(*registry.find(Kind::Ssh, "a"), remote);
    ASSERT_TRUE(serial->closes.size() == 1);
    ASSERT_TRUE(registry.table<KindRecorder<Kind::Serial>>()->put("c", serial));
    order.clear();
    registry.close_all();
    EXPECT_EQ(order, (std::vector<Kind>{Kind::Local, Kind::Serial, Kind::Ssh}));
    EXPECT_TRUE(supervisors_stopped);
    EXPECT_EQ(local->closes, std::vector<Ending>{Ending::Quiet});
    EXPECT_EQ(remote->closes, std::vector<Ending>{Ending::Quiet});
    EXPECT_EQ(registry.find(Kind::Local, "a").error(), "PTY session not found");
}

TEST(SessionOutput, DecodesAcrossReadsCountsWhatItSendsAndGoesQuietWhenStopped) {
    testing::FakeApp app;
    auto flow = std::make_shared<FlowControl>();
    {
        SessionOutput out(app, "tab-1", flow);
        out.output("caf\xC3");
        out.output("\xA9 \xF0\x9F\x98\x80");
        out.output("");
        out.end("PTY closed");
        EXPECT_EQ(out.gate().unacked(), 3u + 2u + 2u) << "UTF-16 units: caf, é and space, one surrogate pair";
        flow->ack("tab-1", 7);
        EXPECT_EQ(out.gate().unacked(), 0u);
        EXPECT_EQ(flow->open_count(), 1u);
    }
    EXPECT_EQ(flow->open_count(), 0u) << "the gate goes with the reader";
    {
        SessionOutput out(app, "tab-2", flow);
        out.output("ok\xE2\x82");  // the stream ends inside a character
        out.end("Telnet connection closed");
        SessionOutput quiet(app, "tab-3", flow);
        quiet.output("before ");
        quiet.stop(true);
        quiet.output("after");
        quiet.end("PTY closed");
        quiet.report_exit("Telnet write error: x");
    }
    std::vector<std::string> seen;
    for (const auto& e : app.events()) seen.push_back(e.name + " " + e.payload.dump());
    EXPECT_EQ(seen, (std::vector<std::string>{
                        R"(pty-output {"id":"tab-1","data":"caf"})",
                        "pty-output {\"id\":\"tab-1\",\"data\":\"\xC3\xA9 \xF0\x9F\x98\x80\"}",
                        R"(pty-exit {"id":"tab-1","message":"PTY closed"})",
                        R"(pty-output {"id":"tab-2","data":"ok"})",
                        "pty-output {\"id\":\"tab-2\",\"data\":\"\xEF\xBF\xBD\"}",
                        R"(pty-exit {"id":"tab-2","message":"Telnet connection closed"})",
                        R"(pty-output {"id":"tab-3","data":"before "})",
                    }));
}

}  // namespace
}  // namespace vt::sessions
