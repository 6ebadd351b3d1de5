#include <gtest/gtest.h>

#include "store/connection_book.hpp"
#include "store/store_fixture.hpp"
#include "support/secret_service.hpp"

using nlohmann::json;
using namespace vt::store;

namespace {

class ConnectionBook : public vt::testing::StoreTest {
protected:
    void SetUp() override {
        keyring_ = &vt::testing::PrivateSecretService::get();
        StoreTest::SetUp();
    }

    json conn(const std::string& id, std::uint64_t created, json extra = json::object()) {
        json c = {{"id", id}, {"name", "n-" + id}, {"createdAt", created}};
        for (auto& [k, v] : extra.items()) c[k] = v;
        return c;
    }

    std::vector<std::string> ids_in_answer() {
        auto o = call("get_connections");
        EXPECT_TRUE(o.ok) << o.value.dump();
        std::vector<std::string> ids;
        for (const json& e : o.value) ids.push_back(e["id"].get<std::string>() + ":" + e["name"].get<std::string>());
        return ids;
    }

    vt::testing::PrivateSecretService* keyring_ = nullptr;
};

}  // namespace

TEST_F(ConnectionBook, FirstRun) {
    auto o = call("get_connections");
    ASSERT_TRUE(o.ok) << o.value.dump();
    EXPECT_EQ(o.value, json::array());
    EXPECT_EQ(call("touch_connection", json{{"id", "x"}, {"timestamp", 5}}).value, nullptr);
    EXPECT_FALSE(std::filesystem::exists(dir_.parent_path()));

    EXPECT_EQ(call("delete_connection", json{{"id", "x"}}).value, nullptr);
    EXPECT_EQ(read("connections.json"), "[]");

    std::filesystem::remove_all(root_ / "data");
    auto saved = call("save_connection", json{{"connection", conn("a", 1)}});
    ASSERT_TRUE(saved.ok) << saved.value.dump();
    EXPECT_EQ(saved.value, "a");
    EXPECT_EQ(read("connections.json"),
              "[\n  {\n    \"id\": \"a\",\n    \"name\": \"n-a\",\n    \"protocol\": \"ssh\",\n    \"host\": \"\",\n"
              "    \"port\": 0,\n    \"user\": \"\",\n    \"authType\": \"password\",\n    \"createdAt\": 1,\n"
              "    \"lastUsed\": null\n  }\n]");
}

TEST_F(ConnectionBook, SortsMostRecentFirstWithoutTouchingTheFile) {
    const std::string file_text = R"([
{"id": "used5", "name": "x", "createdAt": 1, "lastUsed": 5},
{"id": "new9", "name": "x", "createdAt": 9},
{"id": "used0", "name": "x", "createdAt": 100, "lastUsed": 0},
{"id": "also9", "name": "x", "createdAt": 3, "lastUsed": 9}
])";
    write("connections.json", file_text);
    EXPECT_EQ(ids_in_answer(), (std::vector<std::string>{"new9:x", "also9:x", "used5:x", "used0:x"}));
    EXPECT_EQ(read("connections.json"), file_text);

    ASSERT_TRUE(call("touch_connection", json{{"id", "used0"}, {"timestamp", 18446744073709551615u}}).ok);
    EXPECT_EQ(ids_in_answer().front(), "used0:x");
    EXPECT_EQ(read_saved_connections(app())->at(2).lastUsed, 18446744073709551615u);
}

TEST_F(ConnectionBook, FirstMatchForSaveAndTouchEveryMatchForDelete) {
    const std::string file_text = R"([
{"id": "a", "name": "first", "createdAt": 1, "unknown": true},
{"id": "A1", "name": "upper", "createdAt": 2},
{"id": "a", "name": "second", "createdAt": 3},
{"id": "a1", "name": "lower", "createdAt": 4}
])";
    write("connections.json", file_text);
    // An id nobody has: null, and the file is not rewritten.
    ASSERT_TRUE(call("touch_connection", json{{"id", "zzz"}, {"timestamp", 7}}).ok);
    EXPECT_EQ(read("connections.json"), file_text);

    ASSERT_TRUE(call("touch_connection", json{{"id", "a"}, {"timestamp", 7}}).ok);
    auto book = read_saved_connections(app()).value();
    EXPECT_EQ(book[0].lastUsed, 7u);
    EXPECT_EQ(book[2].lastUsed, std::nullopt);
    EXPECT_EQ(read("connections.json")->find("unknown"), std::string::npos);

    ASSERT_EQ(call("save_connection", json{{"connection", conn("a", 10, {{"name", "replaced"}})}}).value, "a");
    book = read_saved_connections(app()).value();
    ASSERT_EQ(book.size(), 4u);
    EXPECT_EQ(book[0].name, "replaced");
    EXPECT_EQ(book[0].lastUsed, std::nullopt);  // nothing of the old element is kept
    EXPECT_EQ(book[2].name, "second");

    ASSERT_EQ(call("save_connection", json{{"connection", conn("new", 11)}}).value, "new");
    EXPECT_EQ(read_saved_connections(app())->back().id, "new");

    ASSERT_TRUE(call("delete_connection", json{{"id", "a"}}).ok);
    book = read_saved_connections(app()).value();
    ASSERT_EQ(book.size(), 3u);
    EXPECT_EQ(book[0].id, "A1");
    EXPECT_EQ(book[1].id, "a1");
    EXPECT_EQ(book[2].id, "new");
}

TEST_F(ConnectionBook, ArgumentErrorsComeBeforeTheFile) {
    write("connections.json", "");  // damaged: an argument error must still be the answer
    struct Case {
        std::string command;
        json args;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"touch_connection", {{"id", "a"}, {"timestamp", -1}},
         "invalid args `timestamp` for command `touch_connection`: invalid value: integer `-1`, expected u64"},
        {"touch_connection", {{"id", "a"}, {"timestamp", 1.5}},
         "invalid args `timestamp` for command `touch_connection`: invalid type: floating point `1.5`, expected u64"},
        {"touch_connection", {{"id", "a"}, {"timestamp", "5"}},
         "invalid args `timestamp` for command `touch_connection`: invalid type: string \"5\", expected u64"},
        {"touch_connection", {{"id", 5}, {"timestamp", "x"}},
         "invalid args `id` for command `touch_connection`: invalid type: integer `5`, expected a string"},
        {"delete_connection", json::object(),
         "invalid args `id` for command `delete_connection`: command delete_connection missing required key id"},
        {"save_connection", json::object(),
         "invalid args `connection` for command `save_connection`: command save_connection missing required key connection"},
        {"save_connection", {{"connection", nullptr}},
         "invalid args `connection` for command `save_connection`: invalid type: null, expected struct SavedConnection"},
        {"save_connection", {{"connection", json::object()}},
         "invalid args `connection` for command `save_connection`: missing field `id`"},
        {"save_connection", {{"connection", {{"id", "a"}, {"name", "b"}}}},
         "invalid args `connection` for command `save_connection`: missing field `createdAt`"},
    };
    for (const Case& c : cases) EXPECT_EQ(call_error(c.command, c.args), c.expected) << c.command << c.args.dump();
    EXPECT_EQ(read("connections.json"), "");
}

TEST_F(ConnectionBook, UnreadableBookFailsEveryCommandAndStaysAsItIs) {
    struct Case {
        std::string content;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"\xEF\xBB\xBF[]", "expected value at line 1 column 1"},
        {"{}", "invalid type: map, expected a sequence at line 1 column 1"},
        {"[\n  {\"id\": \"a\", \"name\": \"b\"}\n]", "missing field `createdAt` at line 2 column 26"},
        {"[{\"id\": \"a\", \"name\": \"b\", \"createdAt\": 1}", "EOF while parsing a list at line 1 column 41"},
        {"[\"\xc3\"]", "stream did not contain valid UTF-8"},
    };
    for (const Case& c : cases) {
        write("connections.json", c.content);
        EXPECT_EQ(call_error("get_connections"), c.expected);
        EXPECT_EQ(call_error("save_connection", json{{"connection", conn("a", 1)}}), c.expected);
        EXPECT_EQ(call_error("touch_connection", json{{"id", "a"}, {"timestamp", 1}}), c.expected);
        EXPECT_EQ(call_error("delete_connection", json{{"id", "a"}}), c.expected);
        EXPECT_EQ(read("connections.json"), c.content);
        EXPECT_FALSE(std::filesystem::exists(file("connections.json.damaged")));
    }
    // Not a missing file: a folder in its place is an error, never an empty book.
    std::filesystem::remove(file("connections.json"));
    std::filesystem::create_directories(file("connections.json"));
    EXPECT_EQ(call_error("delete_connection", json{{"id", "a"}}), "Is a directory (os error 21)");
    EXPECT_TRUE(std::filesystem::is_directory(file("connections.json")));
}

TEST_F(ConnectionBook, SecretsLiveInTheSecretServiceOnly) {
    const std::string password = std::string("p\xc3\xa9 \"w\"\n") + std::string(1, '\0') + "end";
    const std::string key = "-----BEGIN OPENSSH PRIVATE KEY-----\nabc\n-----END OPENSSH PRIVATE KEY-----\n";
    json c = conn("s1", 1, {{"password", password}, {"privateKey", key}, {"authType", "key"}});
    ASSERT_TRUE(call("save_connection", json{{"connection", c}}).ok);
    EXPECT_EQ(read("connections.json")->find("password\""), std::string::npos);
    EXPECT_EQ(read("connections.json")->find("abc"), std::string::npos);
    EXPECT_EQ(keyring_->lookup_outside("s1", "password"), password);

    auto o = call("get_connections");
    ASSERT_TRUE(o.ok) << o.value.dump();
    EXPECT_EQ(o.text, "[" + saved_connection_to_json(saved_connection_from_value(c).value()) + "]");
    EXPECT_EQ(o.value[0]["password"], password);
    EXPECT_EQ(o.value[0]["privateKey"], key);

    // Saved again without the key: its entry goes, the password stays.
    c.erase("privateKey");
    ASSERT_TRUE(call("save_connection", json{{"connection", c}}).ok);
    EXPECT_EQ(keyring_->lookup_outside("s1", "privateKey"), std::nullopt);
    EXPECT_EQ(read_saved_connections(app())->at(0).password, password);

    ASSERT_TRUE(call("delete_connection", json{{"id", "s1"}}).ok);
    EXPECT_EQ(keyring_->lookup_outside("s1", "password"), std::nullopt);
}

TEST_F(ConnectionBook, PlainSecretInTheFileMovesToTheSecretService) {
    ASSERT_TRUE(call("save_connection", json{{"connection", conn("keep", 0, {{"password", "kp"}})}}).ok);
    write("connections.json", R"([{"id": "m", "name": "x", "createdAt": 1, "password": "plain"},
                                  {"id": "m", "name": "twin", "createdAt": 2},
                                  {"id": "keep", "name": "y", "createdAt": 0}])");
    auto book = read_saved_connections(app());
    ASSERT_TRUE(book.ok()) << book.error();
    EXPECT_EQ(book->at(0).password, "plain");
    EXPECT_EQ(book->at(1).password, std::nullopt);

    ASSERT_TRUE(call("touch_connection", json{{"id", "m"}, {"timestamp", 3}}).ok);
    EXPECT_EQ(read("connections.json")->find("plain"), std::string::npos);
    EXPECT_EQ(keyring_->lookup_outside("m", "password"), "plain");
    // The touch read the book without its secrets: the one only the service held is still there.
    EXPECT_EQ(keyring_->lookup_outside("keep", "password"), "kp");
    // Elements sharing an id share its secret; the present one won over the absent one.
    book = read_saved_connections(app());
    EXPECT_EQ(book->at(0).password, "plain");
    EXPECT_EQ(book->at(1).password, "plain");
}

TEST_F(ConnectionBook, UnavailableSecretServiceChangesNothing) {
    ASSERT_TRUE(call("save_connection", json{{"connection", conn("k", 1, {{"password", "kept"}})}}).ok);
    ASSERT_TRUE(call("save_connection", json{{"connection", conn("other", 2)}}).ok);
    const std::string before = *read("connections.json");

    // Read once first: what the book has read of the service does not answer for it once it is gone.
    ASSERT_TRUE(call("get_connections").ok);
    keyring_->stop_keyring();
    const std::string prefix = "the secret service is not available: ";
    for (auto [command, args] : std::vector<std::pair<std::string, json>>{
             {"get_connections", json::object()},
             {"save_connection", json{{"connection", conn("k", 1)}}},
             {"delete_connection", json{{"id", "k"}}},
         }) {
        std::string e = call_error(command, args);
        EXPECT_EQ(e.substr(0, prefix.size()), prefix) << command << ": " << e;
        EXPECT_EQ(read("connections.json"), before) << command;
    }
    // A new time of use needs no secret: stamped, and the secret is left alone.
    ASSERT_TRUE(call("touch_connection", json{{"id", "k"}, {"timestamp", 9}}).ok);
    keyring_->start_keyring();

    EXPECT_EQ(keyring_->lookup_outside("k", "password"), "kept");
    auto book = read_saved_connections(app());
    ASSERT_TRUE(book.ok()) << book.error();
    EXPECT_EQ(book->at(0).password, "kept");
    EXPECT_EQ(book->at(0).lastUsed, 9u);
    EXPECT_EQ(book->at(1).id, "other");

    // Restarted with no command in between: the commands reach the new daemon.
    keyring_->stop_keyring();
    keyring_->start_keyring();
    ASSERT_TRUE(call("save_connection", json{{"connection", conn("other", 2, {{"password", "new"}})}}).ok);
    EXPECT_EQ(keyring_->lookup_outside("other", "password"), "new");
    auto o = call("get_connections");
    ASSERT_TRUE(o.ok) << o.value.dump();
    EXPECT_EQ(o.value[0]["password"], "kept");
}

TEST_F(ConnectionBook, SecretsChangedOutsideAreSeen) {
    ASSERT_TRUE(call("save_connection", json{{"connection", conn("o", 1, {{"password", "one"}, {"privateKey", "key"}})}}).ok);
    ASSERT_EQ(call("get_connections").value[0]["password"], "one");

    // Another instance of the program saves the connection with a new password: the secret first,
    // then its own copy of the book.
    keyring_->store_outside("o", "password", "two");
    std::string text = *read("connections.json");
    text.replace(text.find("n-o"), 3, "renamed");
    std::filesystem::remove(file("connections.json"));
    write("connections.json", text);
    auto o = call("get_connections");
    ASSERT_TRUE(o.ok) << o.value.dump();
    EXPECT_EQ(o.value[0]["name"], "renamed");
    EXPECT_EQ(o.value[0]["password"], "two");

    // A keyring tool removes an entry and leaves the book as it is.
    keyring_->clear_outside("o", "privateKey");
    o = call("get_connections");
    EXPECT_EQ(o.value[0]["password"], "two");
    EXPECT_FALSE(o.value[0].contains("privateKey")) << o.text;

    // And adds one back: the next write keeps it, as the book holds it now.
    keyring_->store_outside("o", "privateKey", "key2");
    EXPECT_EQ(call("get_connections").value[0]["privateKey"], "key2");
    ASSERT_TRUE(call("touch_connection", json{{"id", "o"}, {"timestamp", 5}}).ok);
    ASSERT_TRUE(call("save_connection", json{{"connection", conn("p", 2)}}).ok);
    EXPECT_EQ(keyring_->lookup_outside("o", "privateKey"), "key2");
}

TEST_F(ConnectionBook, FailedWriteLeavesFileAndSecretsAsTheyWere) {
    ASSERT_TRUE(call("save_connection", json{{"connection", conn("k", 1, {{"password", "old"}})}}).ok);
    const std::string before = *read("connections.json");
    {
        vt::testing::FileSizeLimit limit(1);
        EXPECT_EQ(call_error("save_connection", json{{"connection", conn("k", 1, {{"password", "new"}})}}),
                  "File too large (os error 27)");
        EXPECT_EQ(call_error("save_connection", json{{"connection", conn("n", 2, {{"password", "x"}})}}),
                  "File too large (os error 27)");
        EXPECT_EQ(call_error("delete_connection", json{{"id", "k"}}), "File too large (os error 27)");
    }
    EXPECT_EQ(read("connections.json"), before);
    EXPECT_EQ(keyring_->lookup_outside("k", "password"), "old");
    EXPECT_EQ(keyring_->lookup_outside("n", "password"), std::nullopt);
}

TEST_F(ConnectionBook, CommandsSentTogetherRunOneAtATimeInTheOrderSent) {
    // The page does not wait for one answer before it sends the next command; each command must
    // still see the book as the one before it left it.
    vt::ManagedStates states;
    vt::bridge::Context ctx{app(), states};
    struct Sent {
        std::string command;
        json args;
    };
    std::vector<Sent> sent;
    for (int i = 0; i < 20; ++i)
        sent.push_back({"save_connection", json{{"connection", conn("c" + std::to_string(i), 100 + i)}}});
    sent.push_back({"touch_connection", json{{"id", "c0"}, {"timestamp", 1000}}});
    sent.push_back({"delete_connection", json{{"id", "c1"}}});
    sent.push_back({"get_connections", json::object()});

    std::vector<std::promise<vt::bridge::Answer>> answers(sent.size());
    for (std::size_t i = 0; i < sent.size(); ++i)
        ASSERT_TRUE(vt::bridge::dispatch_command(ctx, vt::bridge::Request{sent[i].command, sent[i].args},
                                                 [&answers, i](vt::bridge::Answer a) { answers[i].set_value(std::move(a)); }));
    std::vector<vt::bridge::Answer> got;
    for (auto& p : answers) {
        auto f = p.get_future();
        ASSERT_EQ(f.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        got.push_back(f.get());
    }
    for (std::size_t i = 0; i < got.size(); ++i) ASSERT_TRUE(got[i].ok()) << sent[i].command << ": " << got[i].error();
    const auto& list = got.back().value();
    ASSERT_EQ(list.size(), 19u);
    EXPECT_EQ(list[0]["id"], "c0");   // touched last, so first
    EXPECT_EQ(list[1]["id"], "c19");  // then by creation, newest first
    for (const auto& e : list) EXPECT_NE(e["id"], "c1");
}
