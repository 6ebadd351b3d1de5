// The page names commands and events by their text; a typo or a command renamed on one side only
// would fail at run time with "unknown command" or an event nobody hears. This reads the page's
// sources and holds every name it uses to the back end's tables.
#include <cctype>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "bridge/command.hpp"
#include "protocol/events.hpp"
#include "platform/webview/window_events.hpp"

namespace vt::bridge {
namespace {

namespace fs = std::filesystem;
namespace events = protocol::events;

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The page's own sources: components, modules and the bridge, not its tests or test helpers.
std::vector<fs::path> page_sources() {
    std::vector<fs::path> out;
    fs::path root = fs::path(VELTRONA_SOURCE_DIR) / "frontend" / "src";
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (!e.is_regular_file()) continue;
        const fs::path& p = e.path();
        std::string name = p.filename().string();
        if (p.extension() != ".ts" && p.extension() != ".vue") continue;
        if (name.find(".test.") != std::string::npos || p.parent_path().filename() == "test") continue;
        out.push_back(p);
    }
    return out;
}

std::set<std::string> matches(const std::string& text, const std::regex& re) {
    std::set<std::string> out;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it)
        out.insert((*it)[1].str());
    return out;
}

TEST(PageProtocol, EveryCommandThePageSendsIsInTheTable) {
    std::set<std::string> table;
    for (const CommandEntry& e : command_table()) table.insert(std::string(e.name));

    // invoke('name', ...) or invoke<T>('name', ...), and the session drivers' command fields.
    const std::regex call(R"(\binvoke\s*(?:<[^()]*?>)?\s*\(\s*['"]([A-Za-z0-9_:|]+)['"])");
    const std::regex field(R"(\b[a-z]+Command\s*:\s*['"]([A-Za-z0-9_]+)['"])");
    std::set<std::string> used;
    for (const fs::path& p : page_sources()) {
        std::string text = read_file(p);
        for (const auto* re : {&call, &field})
            for (const std::string& name : matches(text, *re)) {
                used.insert(name);
                EXPECT_TRUE(table.count(name)) << p.filename().string() << " sends `" << name
                                               << "`, which the back end does not know";
            }
    }
    // The scan must find the page's commands at all, or it would pass by seeing nothing.
    for (const char* known : {"start_pty", "write_ssh_pty_input", "get_settings", "ssh_upload_file"})
        EXPECT_TRUE(used.count(known)) << "the scan of the page no longer finds `" << known << "`";
}

TEST(PageProtocol, EveryEventThePageListensForIsOneTheBackEndSends) {
    std::set<std::string> sent = {std::string(events::kPtyOutput),
                                  std::string(events::kPtyExit),
                                  std::string(events::kSerialConnected),
                                  std::string(events::kSshConnected),
                                  std::string(events::kSshMfaPrompt),
                                  std::string(events::kSshReconnectSessionPrompt),
                                  std::string(events::kSshHostkeyPrompt),
                                  std::string(events::kSshTransferProgress),
                                  std::string(events::kShowAbout),
                                  std::string(webview::events::kWindowResized),
                                  std::string(webview::events::kWindowFocus),
                                  std::string(webview::events::kWindowBlur)};
    for (std::string_view m : events::kMenuEvents) sent.insert(std::string(m));

    // The page's catalogue, and any name written straight into a listen call.
    fs::path catalogue = fs::path(VELTRONA_SOURCE_DIR) / "frontend" / "src" / "platform" / "events.ts";
    std::set<std::string> listed =
        matches(read_file(catalogue), std::regex(R"(export const [A-Z_]+ = '([a-z:-]+)')"));
    const std::regex direct(R"(\blisten\s*(?:<[^()]*?>)?\s*\(\s*['"]([a-z:-]+)['"])");
    for (const fs::path& p : page_sources())
        for (const std::string& name : matches(read_file(p), direct)) listed.insert(name);

    for (const std::string& name : listed)
        EXPECT_TRUE(sent.count(name)) << "the page listens for `" << name << "`, which the back end never sends";
    for (const std::string& name : sent)
        EXPECT_TRUE(listed.count(name)) << "the back end sends `" << name << "`, which the page's catalogue lacks";
}


// The page decides some things by words in the back end's messages (a refused login, a session not
// yet ready); its list of those words must keep up with the messages as they are written here.
TEST(PageProtocol, EveryBackEndTextThePageMatchesIsInTheBackEndsMessages) {
    std::string module = read_file(fs::path(VELTRONA_SOURCE_DIR) / "frontend" / "src" / "lib" / "backendTexts.ts");
    auto begin = module.find("export const BACKEND_TEXTS = {");
    ASSERT_NE(begin, std::string::npos) << "backendTexts.ts no longer has its BACKEND_TEXTS block";
    auto end = module.find("} as const;", begin);
    ASSERT_NE(end, std::string::npos);
    std::set<std::string> texts = matches(module.substr(begin, end - begin), std::regex(R"(:\s*'([^'\\]+)')"));
    ASSERT_GE(texts.size(), 3u) << "the scan no longer finds the page's texts";

    // The back end's string literals, in lower case as the page compares them.
    std::vector<std::string> literals;
    const std::regex literal(R"re("((?:[^"\\\n]|\\.)*)")re");
    for (const auto& e : fs::recursive_directory_iterator(fs::path(VELTRONA_SOURCE_DIR) / "src")) {
        if (!e.is_regular_file()) continue;
        auto ext = e.path().extension();
        if (ext != ".cpp" && ext != ".hpp") continue;
        std::string text = read_file(e.path());
        for (auto it = std::sregex_iterator(text.begin(), text.end(), literal); it != std::sregex_iterator(); ++it) {
            std::string s = (*it)[1].str();
            for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            literals.push_back(std::move(s));
        }
    }
    for (const std::string& t : texts) {
        bool found = false;
        for (const std::string& l : literals) found = found || l.find(t) != std::string::npos;
        EXPECT_TRUE(found) << "the page looks for `" << t << "` in the back end's messages, which no longer say it";
    }
}

}  // namespace
}  // namespace vt::bridge
