// Transfers over a path with a long round trip (a relay that holds every piece back), where a
// download keeps many requests and a wide channel window on their way and a large SFTP upload
// spreads its chunks over several sessions: the bytes must still land exactly and in order, with
// the events in their usual order.
#include <gmock/gmock.h>

#include "ssh/files/files_fixture.hpp"
#include "support/delay_relay.hpp"
#include "support/sshd_fixture.hpp"

namespace vt::ssh::files {
namespace {

using namespace testing_support;

class LongPathTest : public vt::testing::SshdTest {
protected:
    void SetUp() override {
        SshdTest::SetUp();
        if (IsSkipped()) return;
        relay_ = std::make_unique<vt::testing::DelayRelay>(server_->port(), std::chrono::milliseconds(20));
        session_ = std::make_unique<FilesSession>(*server_, data_ / "data", relay_->port());
        ASSERT_TRUE(session_->error.empty()) << session_->error;
        remote_ = test_home() / ("vt-long-" + std::to_string(::getpid()));
        fs::remove_all(remote_);
        fs::create_directories(remote_);
        give_to_user(remote_);
    }
    void TearDown() override {
        session_.reset();
        relay_.reset();
        std::error_code ignored;
        if (!remote_.empty()) fs::remove_all(remote_, ignored);
        SshdTest::TearDown();
    }

    // The events since `from`: started first, completed last with all bytes, progress in between
    // rising.
    void expect_events(std::size_t from, std::uint64_t size, const std::string& what) {
        auto events = transfer_events(*session_->app);
        ASSERT_GE(events.size(), from + 2) << what;
        EXPECT_EQ(events[from]["status"], "started") << what;
        EXPECT_EQ(events.back()["status"], "completed") << what;
        EXPECT_EQ(events.back()["transferredBytes"], size) << what;
        std::uint64_t last = 0;
        for (std::size_t i = from + 1; i + 1 < events.size(); ++i) {
            EXPECT_EQ(events[i]["status"], "progress") << what;
            std::uint64_t at = events[i]["transferredBytes"];
            EXPECT_GE(at, last + kProgressStep) << what;
            last = at;
        }
    }

    std::unique_ptr<vt::testing::DelayRelay> relay_;
    std::unique_ptr<FilesSession> session_;
    fs::path remote_;
};

TEST_F(LongPathTest, LargeFilesGoUpAndComeBackExactly) {
    // Larger than an upload's second-session bound and several channel windows.
    const std::size_t size = kSftpSecondLaneBytes + 3 * 1048576 + 17;
    const std::string data = random_bytes(size, 7);
    unsigned n = 0;
    for (TransferMode mode : {TransferMode::Sftp, TransferMode::Scp}) {
        std::string name = "big" + std::to_string(n++) + ".bin";
        std::string what = std::string(transfer_mode_name(mode)) + " " + name;

        std::size_t from = transfer_events(*session_->app).size();
        auto bytes = std::make_shared<const std::vector<std::uint8_t>>(data.begin(), data.end());
        Status up = run(ssh_upload_file(*session_->app, *session_->state, "tab-1", remote_.string(), name, bytes, mode));
        ASSERT_TRUE(up.ok()) << what << ": " << up.error();
        EXPECT_TRUE(read_file(remote_ / name) == data) << what;
        expect_events(from, size, what + " up");

        from = transfer_events(*session_->app).size();
        auto path = run(ssh_download_file(*session_->app, *session_->state, "tab-1", (remote_ / name).string(),
                                          (data_ / "dl").string(), std::nullopt, mode));
        ASSERT_TRUE(path.ok()) << what << ": " << path.error();
        EXPECT_TRUE(read_file(*path) == data) << what;
        expect_events(from, size, what + " down");
    }
}

}  // namespace
}  // namespace vt::ssh::files
