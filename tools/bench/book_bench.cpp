// What the connection book's commands cost with a full book: 200 saved connections, each with a
// password and every fourth with a private key, in a private keyring. Every command is timed from
// the moment it is handed to the dispatcher until its answer, and so is the time the dispatcher
// keeps the caller (the window's thread) before it returns. The reference, measured in the same
// run, is the file work no command can avoid: reading and parsing connections.json, and writing
// it back whole, without the secret service.
//
// The book keeps what it read of the secret service while neither the book's file nor the
// service's list of items changes. So one more row times `get_connections` right after the file
// was replaced as another instance of the program would (not timed): the service's entries are
// read again, every value but the attributes only of items not seen before. The first read after
// a start asks for those of every item too: that is the one-search figure of the last line (the
// program does that read while its page loads). That line compares reading the keyring's entries
// as the book does (one search, the entries' attributes asked for together, one request for every
// value) with the way of an item object per entry, which asks the service once per entry.
//
//   cmake --build build --target veltrona_bench_book && build/veltrona_bench_book [connections=200] [rounds=30]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "bridge/command.hpp"
#include "platform/managed_state.hpp"
#include "store/connection.hpp"
#include "store/store_file.hpp"
#include "support/fake_app.hpp"
#include "support/secret_service.hpp"

#include <libsecret/secret.h>

#include "platform/secrets/secret_store.hpp"

using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct Timing {
    double answer_ms;    // handed over .. answered
    double blocked_ms;   // how long the dispatcher kept the caller
};

Timing run(vt::bridge::Context ctx, const std::string& command, json args) {
    auto answered = std::make_shared<std::promise<vt::bridge::Answer>>();
    Clock::time_point start = Clock::now();
    bool handled = vt::bridge::dispatch_command(ctx, vt::bridge::Request{command, std::move(args)},
                                                [answered](vt::bridge::Answer a) { answered->set_value(std::move(a)); });
    Clock::time_point returned = Clock::now();
    if (!handled) {
        std::fprintf(stderr, "%s is not a command\n", command.c_str());
        std::exit(1);
    }
    vt::bridge::Answer a = answered->get_future().get();
    Clock::time_point done = Clock::now();
    if (!a.ok()) {
        std::fprintf(stderr, "%s failed: %s\n", command.c_str(), a.error().c_str());
        std::exit(1);
    }
    return {ms(done - start), ms(returned - start)};
}

json connection(int i) {
    json c = {{"id", "00000000-0000-4000-8000-" + std::to_string(100000000000 + i)},
              {"name", "host " + std::to_string(i)},
              {"protocol", "ssh"},
              {"host", "10.0.0." + std::to_string(i % 250)},
              {"port", 22},
              {"user", "user"},
              {"createdAt", 1700000000000 + i},
              {"password", "secret-" + std::to_string(i)}};
    if (i % 4 == 0) {
        c["authType"] = "key";
        c["privateKey"] = "-----BEGIN OPENSSH PRIVATE KEY-----\n" + std::string(400, 'k') + "\n-----END OPENSSH PRIVATE KEY-----\n";
    }
    return c;
}

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 200;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 30;
    vt::testing::PrivateSecretService::get();

    char tmpl[] = "/tmp/veltrona-bench-book-XXXXXX";
    const std::filesystem::path root = ::mkdtemp(tmpl);
    const std::filesystem::path dir = root / "com.veltrona.desktop";
    vt::testing::FakeApp app(dir);
    vt::ManagedStates states;
    vt::bridge::Context ctx{app, states};

    std::printf("filling the book with %d connections...\n", count);
    for (int i = 0; i < count; ++i) run(ctx, "save_connection", json{{"connection", connection(i)}});

    // The reference: the same file read, parsed, written back.
    std::vector<double> file_ms;
    const std::filesystem::path file = dir / "connections.json";
    for (int r = 0; r < rounds; ++r) {
        Clock::time_point start = Clock::now();
        auto text = vt::store::read_store_file(file);
        if (!text || !text->has_value()) return std::fprintf(stderr, "no book to read\n"), 1;
        auto book = vt::store::saved_connections_from_text(**text);
        if (!book) return std::fprintf(stderr, "the book does not read: %s\n", book.error().c_str()), 1;
        std::string out = vt::store::saved_connections_to_pretty_json(*book);
        if (!vt::store::replace_file_atomically(file, out)) {
            std::fprintf(stderr, "the reference failed\n");
            return 1;
        }
        file_ms.push_back(ms(Clock::now() - start));
    }
    const double reference = median(file_ms);

    // Reading the keyring: as the book does, and with an item object per entry.
    std::vector<double> one_search_ms, per_item_ms;
    std::size_t entries = 0;
    for (int r = 0; r < std::max(3, rounds / 5); ++r) {
        Clock::time_point start = Clock::now();
        auto store = vt::secrets::SecretStore::open();
        auto all = store ? store->load_all() : vt::Result<std::map<vt::secrets::EntryKey, std::string>>(vt::err(store.error()));
        if (!all) return std::fprintf(stderr, "reading the keyring failed: %s\n", all.error().c_str()), 1;
        entries = all->size();
        one_search_ms.push_back(ms(Clock::now() - start));

        start = Clock::now();
        GError* error = nullptr;
        SecretService* service = secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
        SecretSchema schema{};
        const std::string schema_name = vt::secrets::SecretStore::schema_name();
        schema.name = schema_name.c_str();
        schema.attributes[0] = {"id", SECRET_SCHEMA_ATTRIBUTE_STRING};
        schema.attributes[1] = {"key", SECRET_SCHEMA_ATTRIBUTE_STRING};
        GHashTable* none = g_hash_table_new(g_str_hash, g_str_equal);
        GList* items = service ? secret_service_search_sync(service, &schema, none,
                                                            static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK |
                                                                                           SECRET_SEARCH_LOAD_SECRETS),
                                                            nullptr, &error)
                               : nullptr;
        std::size_t found = g_list_length(items);
        g_list_free_full(items, g_object_unref);
        g_hash_table_unref(none);
        if (service) g_object_unref(service);
        if (error || found != entries) return std::fprintf(stderr, "the item-per-entry read failed\n"), 1;
        per_item_ms.push_back(ms(Clock::now() - start));
    }

    struct Row {
        const char* name;
        std::vector<double> answer, blocked;
    };
    std::vector<Row> rows = {{"get_connections", {}, {}}, {"touch_connection", {}, {}},
                             {"save_connection", {}, {}}, {"delete_connection", {}, {}},
                             {"get_connections, book replaced outside", {}, {}}};
    // Puts a copy of the book in its place, as another instance of the program writing it would.
    auto replace_from_outside = [&] {
        auto text = vt::store::read_store_file(file);
        if (!text || !text->has_value() || !vt::store::replace_file_atomically(file, **text)) {
            std::fprintf(stderr, "replacing the book failed\n");
            std::exit(1);
        }
    };
    for (int r = 0; r < rounds; ++r) {
        const std::string id = connection(r % count)["id"];
        json changed = connection(r % count);
        changed["name"] = "renamed " + std::to_string(r);
        const json extra = connection(count + r);
        const std::vector<std::pair<std::string, json>> calls = {
            {"get_connections", json::object()},
            {"touch_connection", json{{"id", id}, {"timestamp", 1800000000000 + r}}},
            {"save_connection", json{{"connection", changed}}},
            // A connection that is there to be deleted: saved first (not timed), then deleted.
            {"delete_connection", json{{"id", extra["id"]}}},
            {"get_connections", json::object()},
        };
        run(ctx, "save_connection", json{{"connection", extra}});
        for (std::size_t i = 0; i < calls.size(); ++i) {
            if (i == 4) replace_from_outside();
            Timing t = run(ctx, calls[i].first, calls[i].second);
            rows[i].answer.push_back(t.answer_ms);
            rows[i].blocked.push_back(t.blocked_ms);
        }
    }

    std::printf("%d connections, %d rounds; reference (read, parse and write connections.json): %.2f ms\n", count,
                rounds, reference);
    std::printf("%-40s %12s %12s %28s\n", "command", "median ms", "ratio", "caller kept, median/max ms");
    for (const Row& row : rows) {
        double m = median(row.answer);
        double kept = *std::max_element(row.blocked.begin(), row.blocked.end());
        std::printf("%-40s %12.2f %12.1f %19.3f / %.3f\n", row.name, m, m / reference, median(row.blocked), kept);
    }
    const double one = median(one_search_ms), per_item = median(per_item_ms);
    std::printf("reading %zu keyring entries: %.2f ms in one search, %.2f ms with an item object per entry (ratio %.2f)\n",
                entries, one, per_item, one / per_item);
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    return 0;
}
