// The remote file commands against a real OpenSSH server (its internal SFTP server and its scp):
// listing, folder creation and removal, downloads and uploads in both modes with their events.
#include <sys/socket.h>
#include <sys/un.h>

#include <thread>

#include <gmock/gmock.h>

#include "ssh/files/remote_path.hpp"
#include "ssh/files/sftp_client.hpp"
#include "ssh/files/files_fixture.hpp"
#include "support/sshd_fixture.hpp"

namespace vt::ssh::files {
namespace {

using namespace testing_support;
using ::testing::StartsWith;
using vt::testing::run_async;

// Gives a text for both outcomes, so a call that succeeds where a failure is expected shows up as
// "<ok>" in the matcher's message and error() is not asked of a good result.
template <class R>
std::string error_of(const R& r) {
    return r.ok() ? "<ok>" : r.error();
}

// The server's folders are reachable through the local file system, so the tests prepare and check
// the remote side directly with fs calls and use the SSH session only for the command under test.
class RemoteFilesTest : public vt::testing::SshdTest {
protected:
    void SetUp() override {
        SshdTest::SetUp();
        // A skip in the base SetUp returns only from that function, so it has to be checked again
        // here before the server is used.
        if (IsSkipped()) return;
        local_ = data_;
        session_ = std::make_unique<FilesSession>(*server_, local_ / "data");
        ASSERT_TRUE(session_->error.empty()) << session_->error;
        // A folder of the test user's own on the server's side.
        remote_ = test_home() / ("vt-files-" + std::to_string(::getpid()) + "-" +
                                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A process id can come round again, so a folder left by an earlier run under the same
        // name is cleared first; the tests count on starting with an empty one.
        fs::remove_all(remote_);
        fs::create_directories(remote_);
        // The folder was made by the test process, which need not be the user the session logs in
        // as. Without the change of owner that user could be refused when it creates or removes
        // entries here.
        give_to_user(remote_);
    }
    void TearDown() override {
        // The session was built on the server that the base class holds, so it goes first, then
        // the folder, and the base TearDown comes last.
        session_.reset();
        std::error_code ignored;
        // remote_ is still empty when SetUp was skipped or stopped at the session error, and then
        // there is nothing to remove. The error_code overload keeps a failed removal from throwing
        // out of TearDown.
        if (!remote_.empty()) fs::remove_all(remote_, ignored);
        SshdTest::TearDown();
    }

    // Both accessors dereference session_, so they are valid only between a SetUp that got past
    // its session check and the reset in TearDown.
    SshState& state() { return *session_->state; }
    vt::testing::FakeApp& app() { return *session_->app; }

    // run() drives the coroutine to its end and hands back its result, so the tests read as plain
    // sequential code. No path means the home folder of the login user.
    Result<RemoteDirListing> list(std::optional<std::string> path, std::string id = "tab-1") {
        return run(ssh_list_remote_dir(state(), id, std::move(path)));
    }
    std::vector<std::string> names(const RemoteDirListing& l) {
        std::vector<std::string> out;
        for (const auto& e : l.entries) out.push_back(e.name);
        return out;
    }
    Result<std::string> download(const std::string& remote, std::optional<std::string> dir, std::optional<std::uint64_t> expected,
                                 TransferMode mode) {
        return run(ssh_download_file(app(), state(), "tab-1", remote, std::move(dir), expected, mode));
    }
    Status upload(const std::string& dir, const std::string& name, const std::string& bytes, TransferMode mode) {
        // The characters are copied one by one into unsigned bytes, so zero bytes and values above
        // 127 from random_bytes arrive unchanged. The shared pointer lets the upload hold the data
        // without another copy.
        auto data = std::make_shared<const std::vector<std::uint8_t>>(bytes.begin(), bytes.end());
        return run(ssh_upload_file(app(), state(), "tab-1", dir, name, data, mode));
    }
    // The events as "status transferred/total" texts.
    std::vector<std::string> event_steps() {
        std::vector<std::string> out;
        // A total that is not known is null in the event and is written as the word, so a download
        // without an expected size begins with "started 0/null".
        for (const auto& e : transfer_events(app()))
            out.push_back(e["status"].get<std::string>() + " " + std::to_string(e["transferredBytes"].get<std::uint64_t>()) + "/" +
                          (e["totalBytes"].is_null() ? std::string("null") : std::to_string(e["totalBytes"].get<std::uint64_t>())));
        return out;
    }
    // Writes past the SSH client, so a fault in uploading cannot disturb the download tests. The
    // name may contain a folder, as in "docs/inner", but that folder must exist already.
    void put_remote(const std::string& name, const std::string& data) {
        write_file(remote_ / name, data);
        give_to_user(remote_ / name);
    }

    // An empty remote_ tells TearDown that there is no server folder to remove. local_ is the base
    // class's data folder, which this class does not delete.
    fs::path local_, remote_;
    std::unique_ptr<FilesSession> session_;
};

TEST_F(RemoteFilesTest, ASessionWithoutAConnectionIsNotReady) {
    EXPECT_EQ(list(std::nullopt, "tab-none").error(), "SSH session is not ready yet");
    EXPECT_EQ(run(ssh_remove_remote_entry(state(), "tab-none", "/x", false)).error(), "SSH session is not ready yet");
    auto dl = run(ssh_download_file(app(), state(), "tab-none", "/x/a", local_.string(), std::nullopt, TransferMode::Scp));
    EXPECT_EQ(dl.error(), "SSH session is not ready yet");
}

TEST_F(RemoteFilesTest, ListsTheHomeFolderAndTheRoot) {
    auto home = list(std::nullopt);
    ASSERT_TRUE(home.ok()) << home.error();
    EXPECT_EQ(home->path, test_home().string());  // resolved, not "."
    // The expected parent comes from the same helper that remote_path_test.cpp checks with fixed
    // texts, because the test user's home differs between machines.
    EXPECT_EQ(home->parent, remote_parent_path(test_home().string()));
    auto mine = std::find_if(home->entries.begin(), home->entries.end(), [&](auto& e) { return e.name == remote_.filename(); });
    ASSERT_NE(mine, home->entries.end());
    EXPECT_EQ(mine->path, remote_.string());
    EXPECT_TRUE(mine->is_dir);

    auto root = list(std::string("/"));
    ASSERT_TRUE(root.ok()) << root.error();
    EXPECT_EQ(root->path, "/");
    EXPECT_FALSE(root->parent);
    // The root is the one folder whose path already ends in a separator, so "etc" has to become
    // "/etc" and not "//etc". The server's own "." and ".." entries must have been dropped.
    for (const auto& e : root->entries) {
        EXPECT_EQ(e.path, "/" + e.name);
        EXPECT_NE(e.name, ".");
        EXPECT_NE(e.name, "..");
    }
    EXPECT_NE(std::find(names(*root).begin(), names(*root).end(), "etc"), names(*root).end());

    // The JSON answer keeps the record's key order.
    std::string text = to_json(*root).dump();
    // rfind with start position 0 can match only at the very beginning, so this is a prefix test:
    // path, parent and entries in that order, and name as the first key of an entry. A missing
    // parent is written as null.
    EXPECT_EQ(text.rfind("{\"path\":\"/\",\"parent\":null,\"entries\":[{\"name\":", 0), 0u) << text.substr(0, 80);
}

TEST_F(RemoteFilesTest, KindsSizesTimesAndOrder) {
    put_remote("B", "12345");
    put_remote("a", "");
    put_remote(".hidden", "x");
    fs::create_directory(remote_ / "z");
    fs::create_directory(remote_ / "A");
    fs::create_symlink(remote_ / "z", remote_ / "link-to-folder");
    // A bound Unix socket is an easy way to get an entry that is neither a file, a folder nor a
    // link, which the listing has to call "other".
    int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string sock = (remote_ / "sock").string();
    // sun_path is a small fixed array. At most its size minus one is copied and addr was zeroed,
    // so the path always ends in a zero byte. A longer path would be cut, so the folder and test
    // names need to stay short.
    std::strncpy(addr.sun_path, sock.c_str(), sizeof(addr.sun_path) - 1);
    // bind creates the socket's entry in the folder, and closing the descriptor does not remove
    // it, so it is still there to be listed.
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    ::close(s);
    fs::permissions(remote_ / "B", fs::perms(0640));
    ::chmod((remote_ / "a").c_str(), 04755);
    give_to_user(remote_);

    // A path with a trailing separator lists the same folder.
    auto l = list(remote_.string() + "/");
    ASSERT_TRUE(l.ok()) << l.error();
    EXPECT_EQ(l->path, remote_.string());
    // Folders come first, then the rest by lower-case name: the dot of ".hidden" (0x2E) sorts
    // before letters, and "B" counts as "b" after "a". The link stands among the files because it
    // is not treated as a folder, even though it points to one.
    EXPECT_EQ(names(*l), (std::vector<std::string>{"A", "z", ".hidden", "a", "B", "link-to-folder", "sock"}));
    // Keyed by name so that the checks below do not depend on positions in the list, which were
    // already compared above.
    std::map<std::string, RemoteEntry> by;
    for (const auto& e : l->entries) by[e.name] = e;
    EXPECT_EQ(by["z"].kind, "directory");
    EXPECT_EQ(by["B"].kind, "file");
    EXPECT_EQ(by["B"].size, 5u);
    EXPECT_EQ(by["B"].permissions, "rw-r-----");
    // The file was given mode 04755; only the nine permission bits appear, so the owner's place
    // shows a plain "x" and not an "s".
    EXPECT_EQ(by["a"].permissions, "rwxr-xr-x");
    EXPECT_EQ(by["link-to-folder"].kind, "symlink");
    // The entry describes the link itself and not its target, so the folder "z" behind it does not
    // make is_dir true.
    EXPECT_FALSE(by["link-to-folder"].is_dir);
    EXPECT_EQ(by["sock"].kind, "other");
    EXPECT_EQ(by["B"].path, remote_.string() + "/B");
    ASSERT_TRUE(by["B"].modified_at);
    // The time is in seconds since 1970. The file was written moments ago, and the two minutes of
    // tolerance leave room for a slow machine.
    EXPECT_NEAR(static_cast<double>(*by["B"].modified_at), static_cast<double>(::time(nullptr)), 120.0);

    fs::create_directory(remote_ / "empty");
    give_to_user(remote_);
    auto empty = list((remote_ / "empty").string());
    ASSERT_TRUE(empty.ok());
    EXPECT_TRUE(empty->entries.empty());
    // An empty folder must still give a JSON array; a value that was never filled could come out
    // as null and break a reader that loops over it.
    EXPECT_EQ(to_json(*empty)["entries"].dump(), "[]");
}

TEST_F(RemoteFilesTest, ListingErrors) {
    auto missing = list((remote_ / "nope").string());
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().rfind("Failed to read remote directory: ", 0), 0u) << missing.error();
    put_remote("f", "x");
    auto file = list((remote_ / "f").string());
    // Only the prefix is compared here, because the reason after it is left open when a file is
    // listed as if it were a folder.
    EXPECT_THAT(error_of(file), StartsWith("Failed to read remote directory: "));
    // This relies on /root being closed to the test user. The reason from the server follows the
    // fixed prefix.
    auto denied = list("/root");
    ASSERT_FALSE(denied.ok());
    EXPECT_EQ(denied.error(), "Failed to read remote directory: Permission denied");
}

TEST_F(RemoteFilesTest, TwoListingsAtOnceEachHaveTheirOwnSession) {
    auto both = [](SshState* st, std::string path) -> asio::awaitable<std::string> {
        auto a = asio::co_spawn(co_await asio::this_coro::executor, as_optional(ssh_list_remote_dir(*st, "tab-1", path)), asio::use_awaitable);
        auto b = asio::co_spawn(co_await asio::this_coro::executor, as_optional(ssh_list_remote_dir(*st, "tab-1", path)), asio::use_awaitable);
        auto ra = *co_await std::move(a);
        auto rb = *co_await std::move(b);
        // Both outcomes go into one text, so "ok ok" needs both listings to succeed, and any other
        // result shows the error text of the one that failed.
        co_return std::string(ra.ok() ? "ok" : ra.error()) + " " + (rb.ok() ? "ok" : rb.error());
    };
    EXPECT_EQ(run(both(&state(), remote_.string())), "ok ok");
}

TEST_F(RemoteFilesTest, CreatesAndRemovesFoldersAndFiles) {
    // White space around the name is trimmed before it is joined to the folder: "  docs\t" becomes
    // "docs", as the returned path shows.
    auto made = run(ssh_create_remote_dir(state(), "tab-1", remote_.string(), "  docs\t"));
    ASSERT_TRUE(made.ok()) << made.error();
    EXPECT_EQ(*made, remote_.string() + "/docs");
    EXPECT_TRUE(fs::is_directory(remote_ / "docs"));

    struct Refused {
        const char* name;
        const char* text;
    };
    for (const Refused& c : std::initializer_list<Refused>{{"   ", "Folder name cannot be empty"},
                                                           {"a/b", "Folder name cannot contain path separators"},
                                                           {"a\\b", "Folder name cannot contain path separators"}}) {
        // Refused before any channel: also for a session that has none.
        EXPECT_EQ(run(ssh_create_remote_dir(state(), "tab-none", remote_.string(), c.name)).error(), c.text);
    }
    // Creating a folder that exists already is an error, not a silent success, so the caller can
    // tell that nothing new was made.
    auto again = run(ssh_create_remote_dir(state(), "tab-1", remote_.string(), "docs"));
    EXPECT_THAT(error_of(again), StartsWith("Failed to create remote directory: "));

    put_remote("docs/inner", "x");
    // Removal is not recursive. The file inside makes the server refuse, and the check after it
    // confirms that the contents were not touched.
    auto not_empty = run(ssh_remove_remote_entry(state(), "tab-1", remote_.string() + "/docs", true));
    EXPECT_THAT(error_of(not_empty), StartsWith("Failed to remove remote directory: "));
    EXPECT_TRUE(fs::exists(remote_ / "docs" / "inner"));
    // The last argument alone chooses between removing a folder and removing a file; the entry's
    // real type does not correct a wrong choice, so the call fails and docs stays.
    auto dir_as_file = run(ssh_remove_remote_entry(state(), "tab-1", remote_.string() + "/docs", false));
    EXPECT_THAT(error_of(dir_as_file), StartsWith("Failed to remove remote file: "));

    fs::create_symlink(remote_ / "docs", remote_ / "link");
    // A link is removed as a file even when it points to a folder. Only the link goes: docs and
    // its contents are still checked to be there afterwards.
    ASSERT_TRUE(run(ssh_remove_remote_entry(state(), "tab-1", remote_.string() + "/link", false)).ok());
    EXPECT_FALSE(fs::exists(fs::symlink_status(remote_ / "link")));
    EXPECT_TRUE(fs::exists(remote_ / "docs" / "inner"));
    // The file has to go before the folder, since the removal of docs succeeds only once it is
    // empty.
    ASSERT_TRUE(run(ssh_remove_remote_entry(state(), "tab-1", remote_.string() + "/docs/inner", false)).ok());
    ASSERT_TRUE(run(ssh_remove_remote_entry(state(), "tab-1", remote_.string() + "/docs", true)).ok());
    EXPECT_FALSE(fs::exists(remote_ / "docs"));
    auto gone = run(ssh_remove_remote_entry(state(), "tab-1", remote_.string() + "/docs", true));
    EXPECT_EQ(gone.error(), "Failed to remove remote directory: No such file");
}

// expected is the size the caller claims, which may be missing or differ from the real size. An
// empty list of steps means that the events are not compared for that case.
struct SizeCase {
    std::size_t size;
    std::optional<std::uint64_t> expected;
    std::vector<std::string> sftp_steps;  // the SCP steps differ only where the header gives the total
    std::vector<std::string> scp_steps;
};

// A progress step comes at each multiple of 262144 bytes that lies below the total. 1048576 is
// four times that, so there are three progress steps and the fourth multiple is reported as
// completed; 102400 bytes never reach the first one.
std::vector<SizeCase> size_cases() {
    // A claimed size is kept as the total even if it is wrong: with 300000 claimed for 1048576
    // bytes, progress stops after 262144 and the end reads 1048576/300000. Without a claim SFTP
    // reports null until completion, while SCP takes 600000 from the header once it has arrived.
    return {
        {0, std::nullopt, {"started 0/null", "completed 0/0"}, {"started 0/null", "completed 0/0"}},
        {100 * 1024, 102400, {"started 0/102400", "completed 102400/102400"}, {"started 0/102400", "completed 102400/102400"}},
        {1048576, 1048576,
         {"started 0/1048576", "progress 262144/1048576", "progress 524288/1048576", "progress 786432/1048576", "completed 1048576/1048576"},
         {"started 0/1048576", "progress 262144/1048576", "progress 524288/1048576", "progress 786432/1048576", "completed 1048576/1048576"}},
        {1048576, 300000,
         {"started 0/300000", "progress 262144/300000", "completed 1048576/300000"},
         {"started 0/300000", "progress 262144/300000", "completed 1048576/300000"}},
        {600000, std::nullopt,
         {"started 0/null", "progress 262144/null", "progress 524288/null", "completed 600000/600000"},
         {"started 0/null", "progress 262144/600000", "progress 524288/600000", "completed 600000/600000"}},
        {3 * 1048576 + 17, 0, {}, {}},  // only the bytes are checked
    };
}

TEST_F(RemoteFilesTest, DownloadsByteForByteWithTheirEvents) {
    // The seed also makes the file name and runs on across both modes, so the names f1 to f12 are
    // distinct and no download has to take a numbered name.
    unsigned seed = 1;
    fs::path dl = local_ / "dl";
    for (TransferMode mode : {TransferMode::Sftp, TransferMode::Scp}) {
        for (const SizeCase& c : size_cases()) {
            std::string name = "f" + std::to_string(seed) + ".bin";
            std::string data = random_bytes(c.size, seed++);
            put_remote(name, data);
            // Events pile up for the whole test, so their count before the call marks where this
            // download's own steps begin.
            std::size_t before = transfer_events(app()).size();
            auto path = download((remote_ / name).string(), dl.string(), c.expected, mode);
            ASSERT_TRUE(path.ok()) << path.error();
            EXPECT_EQ(*path, (dl / name).string());
            // The comparison is wrapped in EXPECT_TRUE so that a mismatch prints the file name and
            // not megabytes of random bytes.
            EXPECT_TRUE(read_file(*path) == data) << name;
            auto steps = event_steps();
            steps.erase(steps.begin(), steps.begin() + static_cast<long>(before));
            const auto& want = mode == TransferMode::Sftp ? c.sftp_steps : c.scp_steps;
            if (!want.empty()) EXPECT_EQ(steps, want) << name << " " << transfer_mode_name(mode);
            auto last = transfer_events(app()).back();
            EXPECT_EQ(last["id"], "tab-1");
            EXPECT_EQ(last["direction"], "download");
            EXPECT_EQ(last["mode"], std::string(transfer_mode_name(mode)));
            EXPECT_EQ(last["fileName"], name);
            EXPECT_EQ(last["remotePath"], (remote_ / name).string());
            EXPECT_EQ(last["localPath"], *path);
        }
    }
    // Nothing but the downloaded files is left in the folder.
    std::size_t files = 0;
    for (const auto& e : fs::directory_iterator(dl)) files += e.is_regular_file() ? 1 : 0;
    // Six sizes in two modes make 12 files. A leftover partial or temporary file would raise the
    // count.
    EXPECT_EQ(files, 2 * size_cases().size());
}

TEST_F(RemoteFilesTest, RepeatedDownloadsTakeNumberedNames) {
    put_remote("a.tar.gz", "abc");
    for (TransferMode mode : {TransferMode::Sftp, TransferMode::Scp, TransferMode::Sftp}) {
        auto p = download((remote_ / "a.tar.gz").string(), local_.string(), std::nullopt, mode);
        ASSERT_TRUE(p.ok()) << p.error();
        EXPECT_EQ(read_file(*p), "abc");
        // The event carries the name of the remote file, not the numbered name that the local copy
        // was given.
        EXPECT_EQ(transfer_events(app()).back()["fileName"], "a.tar.gz");
    }
    EXPECT_TRUE(fs::exists(local_ / "a.tar (1).gz"));
    EXPECT_TRUE(fs::exists(local_ / "a.tar (2).gz"));

    // Two downloads at once into one folder never share a file.
    auto both = [](AppHandle* app, SshState* st, std::string remote, std::string dir) -> asio::awaitable<std::string> {
        auto ex = co_await asio::this_coro::executor;
        auto a = asio::co_spawn(ex, as_optional(ssh_download_file(*app, *st, "tab-1", remote, dir, std::nullopt, TransferMode::Sftp)), asio::use_awaitable);
        auto b = asio::co_spawn(ex, as_optional(ssh_download_file(*app, *st, "tab-1", remote, dir, std::nullopt, TransferMode::Sftp)), asio::use_awaitable);
        auto ra = *co_await std::move(a);
        auto rb = *co_await std::move(b);
        co_return (ra.ok() ? *ra : ra.error()) + "|" + (rb.ok() ? *rb : rb.error());
    };
    std::string big = random_bytes(2 * 1048576, 99);
    put_remote("big.bin", big);
    fs::create_directory(local_ / "two");
    std::string got = run(both(&app(), &state(), (remote_ / "big.bin").string(), (local_ / "two").string()));
    // The coroutine returned both paths in one text, joined by this bar. If a download failed, its
    // half holds the error text, which is why the text is printed with the checks below.
    auto bar = got.find('|');
    std::string p1 = got.substr(0, bar), p2 = got.substr(bar + 1);
    EXPECT_NE(p1, p2);
    EXPECT_TRUE(read_file(p1) == big) << got;
    EXPECT_TRUE(read_file(p2) == big) << got;
}

TEST_F(RemoteFilesTest, DownloadFolderRules) {
    put_remote("x.txt", "x");
    // HOME is changed for the whole process, so its value is kept. It is set again before the
    // first ASSERT, because a failing ASSERT returns from the test at once.
    const char* old_home = std::getenv("HOME");
    std::string saved = old_home ? old_home : "";
    ::setenv("HOME", (local_ / "home").c_str(), 1);
    // A folder of spaces only counts as no folder and leads to the default one below HOME, which
    // does not exist yet and is created on the way.
    auto p = download((remote_ / "x.txt").string(), std::string("  "), std::nullopt, TransferMode::Sftp);
    auto q = download((remote_ / "x.txt").string(), std::string("~/dl"), std::nullopt, TransferMode::Scp);
    ::setenv("HOME", saved.c_str(), 1);
    ASSERT_TRUE(p.ok()) << p.error();
    EXPECT_EQ(*p, (local_ / "home" / "Veltrona" / "downloads" / "x.txt").string());
    ASSERT_TRUE(q.ok()) << q.error();
    EXPECT_EQ(*q, (local_ / "home" / "dl" / "x.txt").string());

    std::size_t before = transfer_events(app()).size();
    // None of these has a last component that could name a local file, not even "/home/u/..", so
    // they are refused and the message repeats the path as given.
    for (const char* bad : {"/", "/home/u/..", ""}) {
        auto r = download(bad, local_.string(), std::nullopt, TransferMode::Sftp);
        EXPECT_EQ(r.error(), "Invalid remote path: " + std::string(bad));
    }
    // An ordinary file where a parent folder is needed makes it impossible to create "file/sub",
    // whatever rights the test process has.
    write_file(local_ / "file", "");
    auto r = download((remote_ / "x.txt").string(), (local_ / "file" / "sub").string(), std::nullopt, TransferMode::Sftp);
    EXPECT_THAT(error_of(r), StartsWith("Failed to create download directory: "));
    EXPECT_EQ(transfer_events(app()).size(), before);  // no event for any of them
}

TEST_F(RemoteFilesTest, FailedDownloadsLeaveNothingBehind) {
    fs::create_directory(remote_ / "folder");
    give_to_user(remote_);
    struct Case {
        std::string remote;
        TransferMode mode;
        std::string error_start;
    };
    // The texts are compared in full. SFTP failures carry the client's own wording, while SCP
    // failures pass on the line that the remote scp wrote. /dev/zero has no end, so it must be
    // refused for its type before it is read.
    std::vector<Case> cases = {
        {(remote_ / "missing").string(), TransferMode::Sftp, "Failed to open remote file: No such file"},
        {(remote_ / "missing").string(), TransferMode::Scp, "SCP error: scp: " + (remote_ / "missing").string() + ": No such file or directory"},
        {"/root/secret", TransferMode::Sftp, "Failed to open remote file: Permission denied"},
        {"/root/secret", TransferMode::Scp, "SCP error: scp: /root/secret: Permission denied"},
        {(remote_ / "folder").string(), TransferMode::Sftp, "Failed to open remote file: " + (remote_ / "folder").string() + " is a folder, not a file"},
        {(remote_ / "folder").string(), TransferMode::Scp, "SCP error: scp: " + (remote_ / "folder").string() + ": not a regular file"},
        {"/dev/zero", TransferMode::Sftp, "Failed to open remote file: /dev/zero is not a regular file"},
    };
    fs::path dl = local_ / "dl";
    for (const auto& c : cases) {
        std::size_t before = transfer_events(app()).size();
        auto r = download(c.remote, dl.string(), std::nullopt, c.mode);
        ASSERT_FALSE(r.ok()) << c.remote;
        EXPECT_EQ(r.error(), c.error_start) << transfer_mode_name(c.mode);
        // One started event, then nothing.
        auto events = transfer_events(app());
        // The started event is sent before the remote file proves readable, and a failure adds no
        // event of its own: the caller learns of it only from the result. The ASSERT also keeps
        // back() from being called on an empty list.
        ASSERT_EQ(events.size(), before + 1);
        EXPECT_EQ(events.back()["status"], "started");
        // The download folder is created before the remote file is opened, so it exists even here,
        // but no claimed name or partial file may stay in it.
        EXPECT_TRUE(fs::is_empty(dl)) << c.remote;
    }
}

TEST_F(RemoteFilesTest, UploadsByteForByteWithTheirEvents) {
    unsigned seed = 50;
    for (TransferMode mode : {TransferMode::Sftp, TransferMode::Scp}) {
        struct Case {
            std::size_t size;
            std::vector<std::string> steps;
        };
        // The bytes are in memory, so the total is known from the first event and is never null,
        // even for an empty file, which goes straight from "started 0/0" to "completed 0/0".
        for (const Case& c : std::vector<Case>{{0, {"started 0/0", "completed 0/0"}},
                                               {102400, {"started 0/102400", "completed 102400/102400"}},
                                               {300000, {"started 0/300000", "progress 262144/300000", "completed 300000/300000"}},
                                               {1048576, {"started 0/1048576", "progress 262144/1048576", "progress 524288/1048576",
                                                          "progress 786432/1048576", "completed 1048576/1048576"}},
                                               {3 * 1048576 + 5, {}}}) {
            // Ten uploads take the names up50 to up59. After the loops seed - 1 is therefore 59,
            // the last file sent by SCP, whose mode is checked at the end.
            std::string name = "up" + std::to_string(seed) + ".bin";
            std::string data = random_bytes(c.size, seed++);
            std::size_t before = transfer_events(app()).size();
            // The page may send a name with a folder part: only the last component is used.
            Status st = upload(remote_.string(), "C:\\Users\\me\\" + name, data, mode);
            ASSERT_TRUE(st.ok()) << st.error();
            EXPECT_TRUE(read_file(remote_ / name) == data) << name;
            auto steps = event_steps();
            steps.erase(steps.begin(), steps.begin() + static_cast<long>(before));
            if (!c.steps.empty()) EXPECT_EQ(steps, c.steps) << name << " " << transfer_mode_name(mode);
            auto last = transfer_events(app()).back();
            EXPECT_EQ(last["direction"], "upload");
            EXPECT_EQ(last["fileName"], name);
            EXPECT_EQ(last["remotePath"], remote_.string() + "/" + name);
            // The data comes from memory and not from a local file, so there is no path to report.
            EXPECT_TRUE(last["localPath"].is_null());
        }
        // An existing file is replaced, also by a shorter one.
        put_remote("existing", std::string(5000, 'x'));
        // 5 bytes replace 5000. If the file were opened without being emptied, 4995 old bytes
        // would follow the new text.
        ASSERT_TRUE(upload(remote_.string(), "existing", "short", mode).ok());
        EXPECT_EQ(read_file(remote_ / "existing"), "short");
    }
    // SCP keeps the mode it announces.
    EXPECT_EQ(fs::status(remote_ / ("up" + std::to_string(seed - 1) + ".bin")).permissions() & fs::perms::all, fs::perms(0644));
}

TEST_F(RemoteFilesTest, UploadErrors) {
    std::size_t before = transfer_events(app()).size();
    // These names leave nothing usable as a last component, so both modes refuse them alike before
    // any event is sent.
    for (const char* bad : {"", "/", "..", "a/.."})
        for (TransferMode mode : {TransferMode::Sftp, TransferMode::Scp})
            EXPECT_EQ(upload(remote_.string(), bad, "x", mode).error(), "Invalid file name") << bad;
    // The SCP header is a single line that contains the name, so a line break in it would end the
    // header early and turn the rest into another message.
    EXPECT_EQ(upload(remote_.string(), "two\nlines", "x", TransferMode::Scp).error(),
              "Invalid file name: control characters cannot be sent by SCP");
    EXPECT_EQ(transfer_events(app()).size(), before);

    // A missing folder, a file in the folder's place and a folder without write permission.
    put_remote("plain", "x");
    struct Case {
        std::string dir;
        TransferMode mode;
        std::string error;
    };
    std::string missing = (remote_ / "missing").string(), plain = (remote_ / "plain").string();
    for (const Case& c : std::vector<Case>{
             {missing, TransferMode::Sftp, "Failed to create remote file: No such file"},
             {missing, TransferMode::Scp, "SCP error: scp: " + missing + ": No such file or directory"},
             {plain, TransferMode::Sftp, "Failed to create remote file: "},
             {plain, TransferMode::Scp, "SCP error: scp: " + plain + ": Not a directory"},
             {"/root", TransferMode::Sftp, "Failed to create remote file: Permission denied"},
             {"/root", TransferMode::Scp, "SCP error: scp: /root/new.txt: Permission denied"},
         }) {
        Status st = upload(c.dir, "new.txt", "data", c.mode);
        ASSERT_FALSE(st.ok()) << c.dir;
        // The expected text is compared only over its own length, because the case of a file in
        // the folder's place leaves the SFTP reason after the prefix open.
        EXPECT_EQ(st.error().substr(0, c.error.size()), c.error) << st.error();
        EXPECT_EQ(transfer_events(app()).back()["status"], "started");
    }
    // The failed uploads must neither overwrite the file that stood in the folder's place nor
    // create the missing folder.
    EXPECT_EQ(read_file(remote_ / "plain"), "x");
    EXPECT_FALSE(fs::exists(remote_ / "missing"));
}

TEST_F(RemoteFilesTest, AnUploadLargerThanTheBoundIsRefusedBeforeAnythingIsSent) {
    // One byte over the bound: 256 * 1024 * 1024 + 1 = 268435457. The session id has no connection
    // either, so getting the size error shows that the size is checked before the session is
    // looked up.
    auto data = std::make_shared<const std::vector<std::uint8_t>>(kMaxUploadBytes + 1, 0);
    Status st = run(ssh_upload_file(app(), state(), "tab-none", remote_.string(), "big", data, TransferMode::Sftp));
    EXPECT_EQ(st.error(), "File is too large to upload: 268435457 bytes, at most 268435456 bytes (256 MiB) at once");
    EXPECT_TRUE(transfer_events(app()).empty());
}

}  // namespace
}  // namespace vt::ssh::files
