#pragma once
// A temporary data folder for the store tests, and calling store commands through the real table.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "bridge/command.hpp"
#include "platform/managed_state.hpp"
#include "support/fake_app.hpp"

namespace vt::testing {

// While it lives, no file of this process may grow past `bytes`: writes fail as on a full disk.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &old_);
        ::signal(SIGXFSZ, SIG_IGN);
        struct rlimit lim = old_;
        lim.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &lim);
    }
    ~FileSizeLimit() { ::setrlimit(RLIMIT_FSIZE, &old_); }

private:
    struct rlimit old_ {};
};

class StoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/veltrona-store-XXXXXX";
        root_ = ::mkdtemp(tmpl);
        // The data folder lies two levels below the temporary one, so a save must create parents.
        dir_ = root_ / "data" / "com.veltrona.desktop";
        app_.emplace(dir_);
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }

    std::filesystem::path file(const std::string& name) const { return dir_ / name; }

    void write(const std::string& name, const std::string& content) {
        std::filesystem::create_directories(dir_);
        std::ofstream(file(name), std::ios::binary) << content;
    }

    std::optional<std::string> read(const std::string& name) const {
        std::ifstream in(file(name), std::ios::binary);
        if (!in) return std::nullopt;
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    // Runs a command through the command table: the answer value, or the error text as "ERR: ...".
    struct Outcome {
        bool ok;
        nlohmann::json value;  // the answer, or the error text as a string
        std::string text;      // the answer as the page receives it
    };
    Outcome call(const std::string& command, std::optional<nlohmann::json> args = nlohmann::json::object()) {
        ManagedStates states;
        bridge::Context ctx{*app_, states};
        // Some commands answer later, from the run time: wait for the one answer.
        auto answered = std::make_shared<std::promise<Outcome>>();
        bool handled = bridge::dispatch_command(ctx, bridge::Request{command, std::move(args)}, [answered](bridge::Answer a) {
            answered->set_value(a.ok() ? Outcome{true, nlohmann::json(*a), a->dump()}
                                       : Outcome{false, nlohmann::json(a.error()), ""});
        });
        EXPECT_TRUE(handled) << command;
        if (!handled) return Outcome{false, "not handled", ""};
        auto future = answered->get_future();
        if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            ADD_FAILURE() << command << " gave no answer";
            std::abort();  // the handler still holds references into this test
        }
        return future.get();
    }
    // The error text of a call that must fail.
    std::string call_error(const std::string& command, std::optional<nlohmann::json> args = nlohmann::json::object()) {
        Outcome o = call(command, std::move(args));
        EXPECT_FALSE(o.ok) << command << " answered " << o.value.dump();
        return o.ok ? "<ok>" : o.value.get<std::string>();
    }

    AppHandle& app() { return *app_; }

    std::filesystem::path root_;
    std::filesystem::path dir_;
    std::optional<FakeApp> app_;
};

}  // namespace vt::testing
