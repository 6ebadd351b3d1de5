#pragma once
// The test user's default tmux and screen world (the one of a login that does not come through a test
// sshd, whose logins have worlds of their own) is shared by everything on the machine that runs as
// that user. Whatever makes or lists sessions there holds this lock while it does, so none of them
// sees another's sessions.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace vt::testing {

class RemoteSessionsLock {
public:
    RemoteSessionsLock() : fd_(::open("/tmp/veltrona-tests-remote-sessions.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
        if (fd_ >= 0) ::flock(fd_, LOCK_EX);
    }
    ~RemoteSessionsLock() {
        if (fd_ >= 0) ::close(fd_);  // closing the descriptor releases the lock
    }
    RemoteSessionsLock(const RemoteSessionsLock&) = delete;
    RemoteSessionsLock& operator=(const RemoteSessionsLock&) = delete;

private:
    int fd_;
};

}  // namespace vt::testing
