// Benchmark: what serving the embedded page costs (every file is decompressed on each request) and
// what one synchronous command costs in the dispatcher, without a window.
//
//   cmake --build build --target veltrona_bench_page && build/veltrona_bench_page
#include <chrono>
#include <cstdio>

#include "bridge/command.hpp"
#include "platform/managed_state.hpp"
#include "platform/webview/assets.hpp"

namespace {

class NoApp : public vt::AppHandle {
public:
    void emit(std::string_view, nlohmann::ordered_json) override {}
    vt::Result<std::filesystem::path> app_data_dir() const override { return vt::err("none"); }
    void request_exit(int) override {}
};

template <class F>
double micros_per_call(int n, F&& f) {
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < n; ++i) f();
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count() / n;
}

}  // namespace

int main() {
    using namespace vt::webview;
    std::printf("%-40s %10s %10s %12s\n", "asset", "stored", "served", "us/request");
    for (const EmbeddedAsset& a : embedded_page_assets()) {
        std::size_t served = 0;
        double us = micros_per_call(50, [&] { served = serve_asset(embedded_page_assets(), a.path)->body.size(); });
        std::printf("%-40.*s %10zu %10zu %12.1f\n", int(a.path.size()), a.path.data(), a.brotli.size(), served, us);
    }
    NoApp app;
    vt::ManagedStates states;
    double us = micros_per_call(100000, [&] {
        vt::bridge::dispatch_command(vt::bridge::Context{app, states},
                                     vt::bridge::Request{"get_version_info", nlohmann::json::object()},
                                     [](vt::bridge::Answer) {});
    });
    std::printf("dispatch get_version_info: %.2f us/command\n", us);
    return 0;
}
