// Connection attempts against a real OpenSSH server: which login method runs for which credentials,
// with which texts, and what happens to host keys met for the first time or changed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "ssh/login.hpp"
#include "support/run_async.hpp"
#include "support/sshd_fixture.hpp"

namespace vt::ssh {
namespace {

namespace fs = std::filesystem;
using testing::run_async;
using testing::SshdServer;

// A key with anything but white space in it wins, whatever the password. Without one, a non-empty
// password is tried first, and with neither the login goes straight to keyboard-interactive. White
// space includes the Unicode kinds, and " x " still counts as a key.
TEST(LoginMethodTest, ChosenByTheCredentialsGiven) {
    struct Case {
        std::optional<std::string> password, key;
        LoginMethod method;
    } cases[] = {
        {std::nullopt, std::nullopt, LoginMethod::KeyboardInteractive},
        {"", std::nullopt, LoginMethod::KeyboardInteractive},
        {"pw", std::nullopt, LoginMethod::PasswordThenKeyboardInteractive},
        {"pw", "", LoginMethod::PasswordThenKeyboardInteractive},
        {"pw", " \t\r\n", LoginMethod::PasswordThenKeyboardInteractive},
        {"pw", "\xC2\xA0\xE3\x80\x80", LoginMethod::PasswordThenKeyboardInteractive},  // NBSP, ideographic space
        {std::nullopt, "-----BEGIN", LoginMethod::PublicKey},
        {"pw", "-----BEGIN", LoginMethod::PublicKey},
        {"", " x ", LoginMethod::PublicKey},
    };
    for (const auto& c : cases)
        EXPECT_EQ(choose_login_method(c.password, c.key), c.method)
            << c.password.value_or("<none>") << " / " << c.key.value_or("<none>");
}

class LoginTest : public testing::SshClientTest {
protected:
    // Each attempt uses the id "tab-1", which the prompts and the session maps are later looked up
    // by. The generation keeps its default.
    LoginAttempt attempt(std::optional<std::string> password, std::optional<std::string> key) {
        return LoginAttempt{"tab-1", "127.0.0.1", server_->port(), SshdServer::user(), std::move(password), std::move(key)};
    }

    // One attempt with its own answer channel, registered as the session's, like a start does.
    AttemptResult<SshHandle> attempt_login(LoginAttempt a) {
        // The two ends part here: the sender goes into the session's entry, where an answer for
        // "tab-1" finds it, and the receiver goes to the login that waits for the answer.
        auto [sender, receiver] = async::Channel<std::string>::open(4);
        // The coroutine captures nothing and takes everything as parameters. Parameters are kept
        // in the coroutine's frame, while captures would live in the lambda object and could be
        // gone when it resumes.
        auto body = [](SshState* st, AppHandle* app, LoginAttempt a, TextSender sender,
                       TextReceiver receiver) -> asio::awaitable<std::optional<AttemptResult<SshHandle>>> {
            // Registered before connecting, so that the channel is in place by the time a question
            // can be asked.
            st->sessions.open_attempt(a.id, a.gen, MfaEntry{std::move(sender)});
            // Copied because a is moved into the login on the next line, and the id is needed
            // afterwards for the clean-up.
            std::string id = a.id;
            AttemptResult<SshHandle> r = co_await connect_and_authenticate(*app, *st, std::move(a), receiver);
            // Clears the session on success and failure alike, so the next attempt can register
            // under the same id.
            clear_ssh_session(*st, id);
            co_return r;
        };
        return *run_async(body(state_.get(), app_.get(), std::move(a), std::move(sender), std::move(receiver)));
    }
};

TEST_F(LoginTest, EachCredentialKindLogsInOrFailsWithItsText) {
    const std::string pw = server_->password();
    // Rows that expect "ok" carry O merely to fill the field: the code is compared only when a
    // failure is expected.
    constexpr auto O = AttemptFailure::Other, R = AttemptFailure::LoginRefused, K = AttemptFailure::KeyUnreadable;
    struct Case {
        const char* name;
        std::optional<std::string> password, key;
        std::vector<std::vector<std::string>> mfa;  // the user's answers, per question
        std::string result;                           // "ok" or the error text (a prefix)
        AttemptFailure code;                          // of a failure: what a reconnecting session does with it
        std::vector<std::string> lines;               // progress lines in this order
        std::vector<std::string> absent;              // lines that must not appear
        std::size_t questions;                        // ssh-mfa-prompt events
    } cases[] = {
        {"password", pw, std::nullopt, {}, "ok", O, {"Authenticating as vtsshtest...\n", "Password authentication successful!\n"}, {"falling back"}, 0},
        {"wrong password, then the right answer by keyboard-interactive", "wrong", std::nullopt, {{pw}}, "ok", O,
         {"Password auth failed, falling back to keyboard-interactive\n", "Authentication successful!\n"}, {}, 1},
        {"wrong password, wrong answer", "wrong", std::nullopt, {{"also wrong"}}, "Authentication failed", R, {"falling back"}, {}, 1},
        {"no credentials: keyboard-interactive at once", std::nullopt, std::nullopt, {{pw}}, "ok", O, {"Authentication successful!\n"}, {"Password auth"}, 1},
        {"empty password counts as none", "", std::nullopt, {{pw}}, "ok", O, {"Authentication successful!\n"}, {"Password auth"}, 1},
        {"key", std::nullopt, server_->key(), {}, "ok", O, {"Public key authentication successful!\n"}, {}, 0},
        {"encrypted key, password is its pass phrase", SshdServer::passphrase(), server_->encrypted_key(), {}, "ok", O,
         {"Public key authentication successful!\n"}, {"Password"}, 0},
        {"encrypted key without pass phrase", std::nullopt, server_->encrypted_key(), {}, "Private key parse error: ", K, {"Authenticating as vtsshtest...\n"}, {}, 0},
        {"encrypted key, empty password", "", server_->encrypted_key(), {}, "Private key parse error: ", K, {}, {}, 0},
        {"not a key", pw, std::string("hello"), {}, "Private key parse error: ", K, {}, {}, 0},
        {"key the server refuses: no other method", pw, server_->unknown_key(), {}, "Private key authentication failed", R, {}, {"Password"}, 0},
        {"white-space key falls to the password", pw, std::string(" \n\t "), {}, "ok", O, {"Password authentication successful!\n"}, {}, 0},
    };
    // Now and then OpenSSH's PAM glue fails to set the credentials of a user who passed
    // keyboard-interactive after a failed password, and drops the connection it has just accepted.
    // That is the server's doing, and its log says so: such an attempt is made again.
    const std::string server_dropped_it = "pam_setcred(): Failure setting user credentials";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::size_t before = 0;
        std::optional<AttemptResult<SshHandle>> tried;
        std::string out;
        // At most three rounds. A round is repeated only if it failed and the server's log names
        // the dropped connection; any other failure is judged at once, and so is a third drop.
        for (int attempts = 1;; ++attempts) {
            // The script and both starting marks are set again in each round, so that answers used
            // up, questions asked and log lines written in a dropped round do not count for the
            // next one.
            page_->script_mfa(c.mfa);
            before = page_->payloads_of(protocol::events::kSshMfaPrompt).size();
            // The search below starts at this offset, so a drop logged during an earlier case
            // cannot excuse a failure in this one.
            const std::size_t log_at = server_->log().size();
            ::testing::internal::CaptureStdout();
            // The progress lines go to standard output, which is captured just for the attempt.
            // emplace replaces the result of a dropped round.
            tried.emplace(attempt_login(attempt(c.password, c.key)));
            out = ::testing::internal::GetCapturedStdout();
            bool dropped = !tried->ok() && server_->log().find(server_dropped_it, log_at) != std::string::npos;
            if (!dropped || attempts == 3) break;
        }
        AttemptResult<SshHandle>& r = *tried;
        if (c.result == "ok") {
            EXPECT_TRUE(r.ok()) << r.error();
        } else {
            // A fatal check, because the error text and code read below exist only on a failure.
            ASSERT_FALSE(r.ok());
            // Only the start is compared: the texts for an unreadable key go on with details after
            // the colon.
            EXPECT_EQ(r.error().rfind(c.result, 0), 0u) << r.error();
            EXPECT_EQ(r.code(), c.code) << r.error();
        }
        // The search position moves past each line found, so the next one has to come later in the
        // output. A missing line leaves the position alone, and the remaining lines are still
        // checked.
        std::size_t at = 0;
        for (const auto& line : c.lines) {
            auto found = out.find(line, at);
            EXPECT_NE(found, std::string::npos) << "missing or out of order: " << line << " in:\n" << out;
            if (found != std::string::npos) at = found + line.size();
        }
        for (const auto& line : c.absent) EXPECT_EQ(out.find(line), std::string::npos) << line << " in:\n" << out;
        // No secret ever reaches standard output.
        EXPECT_EQ(out.find(pw), std::string::npos);
        EXPECT_EQ(out.find(SshdServer::passphrase()), std::string::npos);
        auto questions = page_->payloads_of(protocol::events::kSshMfaPrompt);
        // The page keeps prompts from all cases, so only those past the starting mark belong to
        // this one.
        EXPECT_EQ(questions.size() - before, c.questions);
        for (std::size_t i = before; i < questions.size(); ++i) {
            EXPECT_EQ(questions[i]["id"], "tab-1");
            ASSERT_EQ(questions[i]["prompts"].size(), 1u);
            EXPECT_EQ(questions[i]["prompts"][0]["echo"], false);  // PAM's password question is hidden
        }
    }
}

TEST_F(LoginTest, ClosingTheSessionWhileAQuestionIsOpenFailsTheAttempt) {
    // With no scripted answers, the question stays open until the test ends it.
    page_->script_mfa({});
    // Nobody answers: the test clears the session's maps as a closed tab does.
    auto [sender, receiver] = async::Channel<std::string>::open(4);
    // Unlike attempt_login, this body leaves the session in place: the test itself clears it while
    // the login is suspended.
    auto body = [](SshState* st, AppHandle* app, LoginAttempt a, TextSender sender,
                   TextReceiver receiver) -> asio::awaitable<std::optional<Result<SshHandle>>> {
        st->sessions.open_attempt(a.id, a.gen, MfaEntry{std::move(sender)});
        Result<SshHandle> r = co_await connect_and_authenticate(*app, *st, std::move(a), receiver);
        co_return r;
    };
    // A second app over the same data directory: it finds the host key stored through the first
    // one, but has an event list of its own that starts empty.
    struct Silent : testing::FakeApp {
        using FakeApp::FakeApp;
    } silent(data_);
    // Host key known already, so only the keyboard-interactive question is asked.
    {
        // Emptied, so the login below meets the host key as new, has it accepted and writes it
        // down.
        std::ofstream(data_ / "known_hosts") << "";
    }
    page_->accept_host_keys(true);
    ASSERT_TRUE(attempt_login(attempt(server_->password(), std::nullopt)).ok());  // stores the host key
    // Started in the background so that this thread can wait for the question and then close the
    // session. With neither password nor key, the login goes directly to keyboard-interactive.
    auto f = asio::co_spawn(async::io(), body(state_.get(), &silent, attempt(std::nullopt, std::nullopt), std::move(sender), std::move(receiver)),
                            asio::use_future);
    // The first event must be the question, as the host key is known by now. Clearing before it
    // arrives would test a close during connecting instead.
    ASSERT_TRUE(silent.wait_for([](const auto& ev) { return !ev.empty(); }));
    // The session's entry owns the sender. Once it is dropped no answer can come, and the waiting
    // login has to fail instead of hanging.
    clear_ssh_session(*state_, "tab-1");
    // Waiting with a limit turns a login that hangs into a failure here; get() alone would block
    // forever.
    ASSERT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    auto r = *f.get();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Failed to collect MFA response");
}

// No attempt was ever opened for "tab-9", so there is no sender to pass the answer to, and the
// caller gets an error.
TEST_F(LoginTest, AnswersToASessionWithoutQuestionsAreRefused) {
    auto call = [](SshState* st) -> asio::awaitable<std::optional<Status>> {
        std::vector<std::string> answers(1, "x");
        auto sending = answer_ssh_mfa(*st, "tab-9", std::move(answers));
        co_return co_await std::move(sending);
    };
    Status st = *testing::run_async(call(state_.get()));
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error(), "Auth response channel not found");
}

TEST_F(LoginTest, HostKeyFirstContactIsAskedThenStored) {
    ASSERT_TRUE(attempt_login(attempt(server_->password(), std::nullopt)).ok());
    auto asked = page_->payloads_of(protocol::events::kSshHostkeyPrompt);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0]["id"], "tab-1");
    EXPECT_EQ(asked[0]["host"], "127.0.0.1");
    EXPECT_EQ(asked[0]["port"], server_->port());
    EXPECT_EQ(asked[0]["keyType"], "ssh-ed25519");
    EXPECT_EQ(asked[0]["fingerprint"], server_->host_key_fingerprint());
    std::string stored = known_hosts();
    // The known_hosts form for a port other than the default is the host in brackets, a colon and
    // the port. The port keeps apart servers that share one address.
    EXPECT_NE(stored.find("[127.0.0.1]:" + std::to_string(server_->port()) + " ssh-ed25519 "), std::string::npos) << stored;

    // The next connection is not asked again.
    ASSERT_TRUE(attempt_login(attempt(server_->password(), std::nullopt)).ok());
    // The count covers both logins, so 1 means that the second added none; the unchanged file
    // shows that it appended no second line either.
    EXPECT_EQ(page_->payloads_of(protocol::events::kSshHostkeyPrompt).size(), 1u);
    EXPECT_EQ(known_hosts(), stored);
}

TEST_F(LoginTest, DeclinedHostKeyFailsAndStoresNothing) {
    page_->accept_host_keys(false);
    auto r = attempt_login(attempt(server_->password(), std::nullopt));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Connection error: the host key of 127.0.0.1 was not accepted");
    EXPECT_EQ(r.code(), AttemptFailure::HostKeyNotAccepted);
    // Since nothing was stored, the second attempt finds the key as new as the first did, which
    // gives two prompts in all.
    EXPECT_EQ(known_hosts(), "");
    // Asked again next time.
    page_->accept_host_keys(true);
    EXPECT_TRUE(attempt_login(attempt(server_->password(), std::nullopt)).ok());
    EXPECT_EQ(page_->payloads_of(protocol::events::kSshHostkeyPrompt).size(), 2u);
}

TEST_F(LoginTest, ChangedHostKeyIsRefusedAndTheStoredKeyStays) {
    {
        // The inner scope closes the stream, so the line is on disk before the login reads the
        // file.
        std::ofstream(data_ / "known_hosts") << server_->other_host_key_line();
    }
    auto r = attempt_login(attempt(server_->password(), std::nullopt));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().rfind("Connection error: WARNING: the host key of 127.0.0.1 ", 0), 0u) << r.error();
    // The message names the fingerprint of the key that the server presented, not only the fact of
    // a change.
    EXPECT_NE(r.error().find(server_->host_key_fingerprint()), std::string::npos) << r.error();
    EXPECT_EQ(r.code(), AttemptFailure::HostKeyChanged);
    // A changed key is refused without asking, so the page, set to accept or not, has no say in
    // it.
    EXPECT_TRUE(page_->payloads_of(protocol::events::kSshHostkeyPrompt).empty());
    EXPECT_EQ(known_hosts(), server_->other_host_key_line());
}

TEST_F(LoginTest, UnreachablePortIsAConnectionError) {
    LoginAttempt a = attempt(server_->password(), std::nullopt);
    a.port = 1;  // nothing listens there
    auto r = attempt_login(a);
    ASSERT_FALSE(r.ok());
    // What follows the prefix comes from the failed connect and can differ between systems, so it
    // is not compared.
    EXPECT_EQ(r.error().rfind("Connection error: ", 0), 0u) << r.error();
    EXPECT_EQ(r.code(), AttemptFailure::Other);
}

}  // namespace
}  // namespace vt::ssh
