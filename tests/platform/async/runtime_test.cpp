#include "platform/async/runtime.hpp"

#include <cerrno>

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace vt::async {
namespace {

TEST(Runtime, AWriteToAPeerThatHasGoneFailsInsteadOfEndingTheProgram) {
    start_runtime();
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    ::close(sv[1]);
    // A plain write, without MSG_NOSIGNAL: with SIGPIPE at its default this would end the tests.
    EXPECT_EQ(::write(sv[0], "x", 1), -1);
    EXPECT_EQ(errno, EPIPE);
    ::close(sv[0]);
}

}  // namespace
}  // namespace vt::async
