// The cases a real OpenSSH server does not produce, from a scripted remote side: the server runs a
// script of the test's choosing for every channel (its forced command), so the exact bytes of an
// SCP or SFTP peer arrive over a real connection.
#include <chrono>
#include <fstream>

#include <gmock/gmock.h>
#include <sys/stat.h>

#include "ssh/files/files_fixture.hpp"

namespace vt::ssh::files {
namespace {

using namespace testing_support;
using ::testing::StartsWith;

// An SFTP version 3 server that serves one file of `size` bytes (byte i is i % 251) and answers every
// read with at most `most` bytes; after `cut_after` reads it ends the session.
constexpr const char* kSftpPeer = R"PY(
import struct, sys
size, most, cut_after = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
inp, out = sys.stdin.buffer, sys.stdout.buffer
def take(n):
    b = b''
    while len(b) < n:
        c = inp.read(n - len(b))
        if not c: sys.exit(0)
        b += c
    return b
def send(t, body):
    out.write(struct.pack('>IB', len(body) + 1, t) + body); out.flush()
def status(i, code):
    send(101, struct.pack('>II', i, code) + struct.pack('>I', 0) + struct.pack('>I', 0))
reads = 0
while True:
    n, = struct.unpack('>I', take(4)); p = take(n); t = p[0]
    if t == 1: send(2, struct.pack('>I', 3)); continue
    i, = struct.unpack('>I', p[1:5])
    if t == 3: send(102, struct.pack('>II', i, 1) + b'h')
    elif t == 8: send(105, struct.pack('>IIQI', i, 0x5, size, 0o100644))
    elif t == 5:
        reads += 1
        if reads > cut_after: sys.exit(0)
        hl, = struct.unpack('>I', p[5:9]); off, ln = struct.unpack('>QI', p[9 + hl:21 + hl])
        if off >= size: status(i, 1); continue
        k = min(ln, most, size - off)
        data = bytes((off + j) % 251 for j in range(k))
        send(103, struct.pack('>II', i, k) + data)
    elif t == 4: status(i, 0)
    else: status(i, 8)
)PY";

// The server, its directory and the forced command are shared by the whole suite; each test gets
// its own session and local directory. The server starts peer.sh anew for each channel, so
// rewriting that one file changes the remote side without a restart. A test must therefore write
// its script before it opens the channel that is to run it.
class ScriptedPeerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        char tmpl[] = "/tmp/vt-peer-XXXXXX";
        // mkdtemp creates the directory with mode 0700. The forced command runs as the user who
        // logs in, so the directory is opened to others to let that user reach the scripts.
        peer_dir_ = new fs::path(::mkdtemp(tmpl));
        ::chmod(peer_dir_->c_str(), 0755);
        write_file(*peer_dir_ / "sftp_peer.py", kSftpPeer);
        // Until a test calls script(), a channel simply ends at once with success.
        write_file(*peer_dir_ / "peer.sh", "exit 0\n");
        ::chmod((*peer_dir_ / "peer.sh").c_str(), 0755);
        // ForceCommand takes the place of whatever the client asks for, a command or the SFTP
        // subsystem alike, so the same peer.sh answers both transfer modes. The path is fixed in
        // the configuration here; only the content of the file changes later.
        server_ = new vt::testing::SshdServer("ForceCommand /bin/sh " + (*peer_dir_ / "peer.sh").string());
    }
    static void TearDownTestSuite() {
        // The server goes first, as its configuration still points into the directory removed
        // below.
        delete server_;
        server_ = nullptr;
        fs::remove_all(*peer_dir_);
        delete peer_dir_;
    }
    void SetUp() override {
        // A machine that cannot run the server skips the test instead of failing it. TearDown
        // still runs after a skip, with local_ empty and no session made.
        if (!server_->ok()) GTEST_SKIP() << server_->why();
        char tmpl[] = "/tmp/vt-peer-local-XXXXXX";
        local_ = ::mkdtemp(tmpl);
        session_ = std::make_unique<FilesSession>(*server_, local_ / "data");
        ASSERT_TRUE(session_->error.empty()) << session_->error;
        // Only the path is set; the directory is not created here, so a download has to cope with
        // its absence.
        dl_ = local_ / "dl";
    }
    void TearDown() override {
        // The session ends before its data directory is deleted. The error_code overload keeps a
        // failed removal from throwing out of TearDown.
        session_.reset();
        std::error_code ignored;
        if (!local_.empty()) fs::remove_all(local_, ignored);
    }
    // What the remote side does for the next channels.
    void script(const std::string& sh) { write_file(*peer_dir_ / "peer.sh", sh + "\n"); }

    // Blocks until the transfer ends. The remote path need not exist anywhere: the script answers
    // whatever path is requested.
    Result<std::string> download(TransferMode mode, std::optional<std::uint64_t> expected = std::nullopt) {
        return run(ssh_download_file(*session_->app, *session_->state, "tab-1", "/srv/a.bin", dl_.string(), expected, mode));
    }
    Status upload(const std::string& bytes, TransferMode mode = TransferMode::Scp) {
        auto data = std::make_shared<const std::vector<std::uint8_t>>(bytes.begin(), bytes.end());
        return run(ssh_upload_file(*session_->app, *session_->state, "tab-1", "/srv", "a.txt", data, mode));
    }
    // Lists the transfer events since the session began, so a test with several transfers in a row
    // has to compare with an earlier count.
    std::vector<std::string> statuses() {
        std::vector<std::string> out;
        for (const auto& e : transfer_events(*session_->app)) out.push_back(e["status"]);
        return out;
    }
    // Holds for a directory that was never created as well as for an empty one; a partial or
    // temporary file left behind makes it false.
    bool nothing_downloaded() { return !fs::exists(dl_) || fs::is_empty(dl_); }

    static vt::testing::SshdServer* server_;
    static fs::path* peer_dir_;
    fs::path local_, dl_;
    std::unique_ptr<FilesSession> session_;
};
vt::testing::SshdServer* ScriptedPeerTest::server_ = nullptr;
fs::path* ScriptedPeerTest::peer_dir_ = nullptr;

// Reads one acknowledgement byte from this side. (A script that ends its output while this side
// still has to acknowledge keeps the channel open a moment with `exec >&- 2>&-; sleep 1`.)
constexpr const char* kAck = "dd bs=1 count=1 status=none >/dev/null";

TEST_F(ScriptedPeerTest, ScpDownloadShapes) {
    struct Case {
        std::string name;
        std::string sh;            // after the first acknowledgement
        std::string result;        // "file:<content>" or the error text
    };
    // The doubled backslashes leave the octal escapes to the shell's printf, so '\\000' in a
    // script reaches the wire as one zero byte.
    std::string a = kAck;
    // The first case needs three acknowledgements after the opening one: for the time line, for
    // the file header and for the data. Its header, five data bytes and trailer arrive together,
    // so bytes read past the header's line feed must be kept as data. The cut case promises 100000
    // bytes and sends 70000; the last case sends 70000 bytes without a line feed, over the bound
    // of 65536.
    std::vector<Case> cases = {
        {"time header, then header and data in one packet", "printf 'T1700000000 0 1700000000 0\\n'; " + a +
                                                                 "; printf 'C0644 5 hello.txt\\nhello\\000'; " + a + "; " + a,
         "file:hello"},
        {"empty file", "printf 'C0644 0 empty\\n'; " + a + "; printf '\\000'; " + a, "file:"},
        {"error reply in place of the header", "printf '\\001scp: /srv/a.bin: Permission denied\\n'",
         "SCP error: scp: /srv/a.bin: Permission denied"},
        {"bad bytes in the message", "printf '\\002bad \\377 byte\\n'", "SCP error: bad \xEF\xBF\xBD byte"},
        {"folder", "printf 'D0755 0 dir\\n'", "SCP directory download is not supported in the current UI"},
        {"bad size", "printf 'C0644 12x f\\n'", "Invalid SCP file size: invalid digit found in string"},
        {"one part", "printf 'E\\n'", "Invalid SCP header: E"},
        {"not a file header", "printf 'X 1 f\\n'", "Unsupported SCP header: X 1 f"},
        {"closed before a header", "exit 0", "SCP connection closed unexpectedly"},
        {"a last line without a line feed", "printf 'C0644 5 a'; exec >&- 2>&-; sleep 1", "Failed to read SCP data: unexpected end of stream"},
        {"cut in the middle of the data", "printf 'C0644 100000 a\\n'; " + a + "; head -c 70000 /dev/zero",
         "Failed to read SCP data: unexpected end of stream"},
        {"no trailer", "printf 'C0644 3 a\\n'; " + a + "; printf abc", "Failed to finalize SCP download: unexpected end of stream"},
        {"trailer byte 1", "printf 'C0644 3 a\\n'; " + a + "; printf 'abc\\001oops\\n'", "Unexpected SCP trailer byte: 1"},
        {"a line past the bound", "head -c 70000 /dev/zero | tr '\\000' a", "SCP read failed: a line longer than 65536 bytes"},
    };
    for (const auto& c : cases) {
        script(a + "; " + c.sh);
        auto r = download(TransferMode::Scp);
        // rfind with position 0 tests for a prefix; the 5 below is the length of "file:". For
        // "file:" alone the expected content is empty.
        if (c.result.rfind("file:", 0) == 0) {
            ASSERT_TRUE(r.ok()) << c.name << ": " << r.error();
            EXPECT_EQ(read_file(*r), c.result.substr(5)) << c.name;
            // The finished file is removed so that the check at the end of the loop also applies
            // to successes: it then shows that nothing besides the result was left.
            fs::remove(*r);
        } else {
            EXPECT_EQ(r.ok() ? "<ok>" : r.error(), c.result) << c.name;
        }
        EXPECT_TRUE(nothing_downloaded()) << c.name;
    }
}

TEST_F(ScriptedPeerTest, ScpUploadReplies) {
    std::string a = kAck;
    struct Case {
        std::string name;
        std::string sh;
        std::string result;
        bool completed = false;
    };
    // The accepted case is the full exchange: ready byte, header line, zero byte, data, zero byte.
    // The six bytes read are the five of "hello" and the closing zero. head may read beyond its
    // line, so the script relies on the upload sending no data before the header is acknowledged.
    std::vector<Case> cases = {
        {"accepted", "printf '\\000'; head -n 1 >/dev/null; printf '\\000'; dd bs=1 count=6 status=none >/dev/null; printf '\\000'", "ok", true},
        {"header refused", "printf '\\000'; head -n 1 >/dev/null; printf '\\001scp: /srv/a.txt: Permission denied\\n'",
         "SCP error: scp: /srv/a.txt: Permission denied"},
        {"fatal after all data", "printf '\\000'; head -n 1 >/dev/null; printf '\\000'; dd bs=1 count=6 status=none >/dev/null; printf '\\002fatal\\n'",
         "SCP error: fatal"},
        {"not an acknowledgement", "printf A", "Unexpected SCP response byte: 65"},
        {"ended before the acknowledgement", "exit 0", "SCP acknowledgement failed: unexpected end of stream"},
    };
    for (const auto& c : cases) {
        script(c.sh);
        // Events of earlier cases are still in the list, so each case counts only what it adds.
        std::size_t before = statuses().size();
        Status st = upload("hello");
        EXPECT_EQ(st.ok() ? "ok" : st.error(), c.result) << c.name;
        auto s = statuses();
        // A refused upload adds just "started", while a good one adds "started" and "completed". A
        // fatal reply after all the data was sent must still not count as completed.
        EXPECT_EQ(s.back(), c.completed ? "completed" : "started") << c.name;
        EXPECT_EQ(s.size(), before + (c.completed ? 2 : 1)) << c.name;
    }
}

TEST_F(ScriptedPeerTest, SftpSubsystemThatNeverAnswersOrEnds) {
    script("exit 0");
    auto closed = download(TransferMode::Sftp);
    EXPECT_EQ(closed.ok() ? "<ok>" : closed.error(), "Failed to initialize SFTP session: the server ended the SFTP session");

    // The remote side stays alive well past the 10 s limit and sends nothing, so only the client's
    // own timeout can end the wait.
    script("sleep 30");
    auto start = std::chrono::steady_clock::now();
    auto silent = run(ssh_list_remote_dir(*session_->state, "tab-1", std::nullopt));
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(silent.ok() ? "<ok>" : silent.error(), "Failed to initialize SFTP session: no answer from the server within 10 s");
    // The lower bound, with 100 ms of slack, shows that the wait really ran; the upper one shows
    // that it ended before the script's 30 s were over.
    EXPECT_GE(took, std::chrono::milliseconds(9900));
    EXPECT_LT(took, std::chrono::seconds(15));
    EXPECT_TRUE(nothing_downloaded());
}

TEST_F(ScriptedPeerTest, SftpShortReadsStillGiveTheWholeFileInOrder) {
    // The arguments are size, most bytes per answer and reads before the cut. 300000 bytes at 1000
    // per answer take at least 300 reads, far below the cut at 100000.
    script("exec /usr/bin/python3 " + (*peer_dir_ / "sftp_peer.py").string() + " 300000 1000 100000");
    auto r = download(TransferMode::Sftp, 300000);
    ASSERT_TRUE(r.ok()) << r.error();
    std::string got = read_file(*r);
    ASSERT_EQ(got.size(), 300000u);
    bool same = true;
    // A block put in the wrong place shows up: the block at offset 1000 starts with 1000 % 251 =
    // 247, not 0. The cast is needed because a signed char would turn values above 127 negative.
    for (std::size_t i = 0; i < got.size() && same; ++i) same = static_cast<unsigned char>(got[i]) == i % 251;
    EXPECT_TRUE(same);
    auto s = statuses();
    EXPECT_EQ(s.front(), "started");
    EXPECT_EQ(s.back(), "completed");
}

TEST_F(ScriptedPeerTest, AnSftpDownloadCutInTheMiddleLeavesNothing) {
    // The peer answers ten reads and exits on the eleventh, with the file still incomplete.
    script("exec /usr/bin/python3 " + (*peer_dir_ / "sftp_peer.py").string() + " 3000000 1048576 10");
    auto r = download(TransferMode::Sftp);
    EXPECT_EQ(r.ok() ? "<ok>" : r.error(), "Failed to download file over SFTP: the server ended the SFTP session");
    // Some data had arrived and been reported, and no "completed" followed; even so, no partial
    // file may remain.
    EXPECT_EQ(statuses().back(), "progress");
    EXPECT_TRUE(nothing_downloaded());
}

}  // namespace
}  // namespace vt::ssh::files
