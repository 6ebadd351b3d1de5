#pragma once
// A private Secret Service for the tests: a D-Bus session bus of its own (with no service activation,
// so a stopped keyring stays stopped) and a gnome-keyring daemon on it, unlocked with a throw-away
// password. Started once per test process on first use; the process talks to this bus only, so no
// test ever meets a user's real keyring.
#include <optional>
#include <string>

namespace vt::testing {

class PrivateSecretService {
public:
    // Starts the bus and the keyring on first use and points this process at them. Call before
    // anything in the process touches D-Bus.
    static PrivateSecretService& get();

    void stop_keyring();
    void start_keyring();

    // Reads an entry with the command-line tool, from outside this process.
    std::optional<std::string> lookup_outside(const std::string& id, const std::string& key) const;
    // Stores (replacing) or removes an entry with the command-line tool, as a keyring tool or
    // another instance of the program would.
    void store_outside(const std::string& id, const std::string& key, const std::string& value) const;
    void clear_outside(const std::string& id, const std::string& key) const;

    ~PrivateSecretService();

private:
    PrivateSecretService();
    std::string dir_;
    std::string address_;
    int bus_pid_ = -1;
    int keyring_pid_ = -1;
};

}  // namespace vt::testing
