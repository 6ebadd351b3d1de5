// The run time's workers are joined once every test has run. Otherwise a task still winding down
// (a connection closing after its test) runs on a worker thread while the process exits and the
// libraries' own exit handlers free what it uses.
#include <gtest/gtest.h>

#include "platform/async/runtime.hpp"

namespace {

class RuntimeEnvironment : public ::testing::Environment {
public:
    void TearDown() override { vt::async::stop_runtime(); }
};

[[maybe_unused]] ::testing::Environment* const kRuntimeEnvironment =
    ::testing::AddGlobalTestEnvironment(new RuntimeEnvironment);

}  // namespace
