#pragma once
// The test user's tmux and screen sessions are one namespace for every test process. Tests that
// make, list or kill them hold this lock for their whole run, so two of them running at once (CTest
// runs test processes side by side) never see each other's sessions.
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
