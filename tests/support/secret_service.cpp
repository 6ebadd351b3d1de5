/*
 * Runs a D-Bus daemon and a gnome-keyring daemon as children of the test process, with their files
 * in a temporary folder, and reaches the keyring from outside through secret-tool. The
 * constructor's order matters: the folders and bus configuration come first, then the bus, then
 * this process's environment, then the keyring, which needs a bus to register on. The same helper
 * starts daemons and one-shot tools; it waits only for the tools, whose exit status decides the
 * result. The stored pids say which daemons are still to be ended.
 */
#include "support/secret_service.hpp"

#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <chrono>
#include <functional>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace vt::testing {
namespace {

constexpr const char* kSchema = "com.veltrona.desktop.test.SavedConnection";

// Runs argv with the extra environment; `input` goes to its standard input. Answers the pid.
int spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& input,
          bool wait_for_exit, std::string* output = nullptr, int* status = nullptr) {
    int in[2];
    int out[2];
    if (pipe(in) != 0 || pipe(out) != 0) throw std::runtime_error("pipe failed");
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        // The setting survives exec, so a daemon gets SIGTERM even when the tests die without
        // running destructors. The kernel ties it to the end of the thread that forked.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        dup2(in[0], 0);
        dup2(out[1], 1);
        int devnull = ::open("/dev/null", O_WRONLY);
        if (devnull >= 0) dup2(devnull, 2);
        // A child that kept its own copy of this write end would never see the end of its input.
        close(in[1]);
        close(out[0]);
        // putenv keeps the pointer instead of copying; the strings in `env` stay in place until
        // exec. This runs after the fork, so the parent's environment is unchanged.
        for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        // Reached only when exec fails. _exit skips the exit handlers and stdio buffers inherited
        // from the test process; 127 reaches the caller as a failed command.
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    if (!input.empty()) (void)!write(in[1], input.data(), input.size());
    // Closing the pipe marks the end of the input, also when nothing was written.
    close(in[1]);
    if (wait_for_exit) {
        // Output is drained before waitpid: a child that fills the pipe would block and never
        // exit.
        std::string got;
        char buf[4096];
        ssize_t n;
        while ((n = read(out[0], buf, sizeof buf)) > 0) got.append(buf, static_cast<std::size_t>(n));
        int st = 0;
        waitpid(pid, &st, 0);
        if (output) *output = got;
        if (status) *status = st;
    }
    close(out[0]);
    // After a wait the pid is already reaped, so it is of use only for children left running.
    return pid;
}

// Tries up to 200 times with 50 ms between, so about 10 s plus the time `pred` itself takes.
bool wait_until(const std::function<bool()>& pred) {
    for (int i = 0; i < 200; ++i) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

void stop(int& pid) {
    // kill treats 0 and -1 as groups of processes, so an unset pid must not get that far.
    // Resetting it below makes a second stop do nothing.
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    int st;
    waitpid(pid, &st, 0);
    pid = -1;
}

}  // namespace

PrivateSecretService& PrivateSecretService::get() {
    static PrivateSecretService service;
    return service;
}

PrivateSecretService::PrivateSecretService() {
    char tmpl[] = "/tmp/veltrona-keyring-XXXXXX";
    dir_ = mkdtemp(tmpl);
    for (const char* sub : {"/home", "/data", "/run"}) ::mkdir((dir_ + sub).c_str(), 0700);
    address_ = "unix:path=" + dir_ + "/bus";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the daemon reads it.
    std::ofstream(dir_ + "/bus.conf") << R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>)" << address_ << R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
    // Without forking, the daemon stays the direct child, and bus_pid_ is the process to signal
    // and reap.
    bus_pid_ = spawn({"dbus-daemon", "--config-file=" + dir_ + "/bus.conf", "--nofork", "--nopidfile"}, {}, "", false);
    if (!wait_until([&] { return std::filesystem::exists(dir_ + "/bus"); }))
        throw std::runtime_error("the private D-Bus daemon did not start");
    setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
    setenv("VELTRONA_SECRET_SCHEMA", kSchema, 1);
    start_keyring();
}

void PrivateSecretService::start_keyring() {
    // The folders stay the same across stop_keyring and start_keyring, so a restarted daemon finds
    // the data of the one before.
    std::vector<std::string> env = {"DBUS_SESSION_BUS_ADDRESS=" + address_, "HOME=" + dir_ + "/home",
                                    "XDG_DATA_HOME=" + dir_ + "/data", "XDG_RUNTIME_DIR=" + dir_ + "/run",
                                    "XDG_CONFIG_HOME=" + dir_ + "/home/.config"};
    keyring_pid_ = spawn({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"}, env,
                         "test-keyring\n", false);
    // Ready once an entry can be stored in the default collection from outside.
    bool ready = wait_until([&] {
        int status = -1;
        std::string out;
        // The probe has a schema of its own, so lookups under kSchema do not find it.
        spawn({"secret-tool", "store", "--label=probe", "xdg:schema", "probe", "probe", "1"},
              {"DBUS_SESSION_BUS_ADDRESS=" + address_}, "x", true, &out, &status);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    });
    if (!ready) throw std::runtime_error("the private keyring did not start");
}

void PrivateSecretService::stop_keyring() { stop(keyring_pid_); }

std::optional<std::string> PrivateSecretService::lookup_outside(const std::string& id, const std::string& key) const {
    int status = -1;
    std::string out;
    spawn({"secret-tool", "lookup", "xdg:schema", kSchema, "id", id, "key", key},
          {"DBUS_SESSION_BUS_ADDRESS=" + address_}, "", true, &out, &status);
    // A missing entry and a failed tool both come back as nullopt.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return out;
}

void PrivateSecretService::store_outside(const std::string& id, const std::string& key, const std::string& value) const {
    int status = -1;
    std::string out;
    spawn({"secret-tool", "store", "--label=outside", "xdg:schema", kSchema, "id", id, "key", key},
          {"DBUS_SESSION_BUS_ADDRESS=" + address_}, value, true, &out, &status);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("secret-tool store failed");
}

void PrivateSecretService::clear_outside(const std::string& id, const std::string& key) const {
    int status = -1;
    std::string out;
    spawn({"secret-tool", "clear", "xdg:schema", kSchema, "id", id, "key", key}, {"DBUS_SESSION_BUS_ADDRESS=" + address_},
          "", true, &out, &status);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("secret-tool clear failed");
}

PrivateSecretService::~PrivateSecretService() {
    // The keyring is a client of the bus, so it ends first.
    stop(keyring_pid_);
    stop(bus_pid_);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

}  // namespace vt::testing
