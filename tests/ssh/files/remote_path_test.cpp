// Remote paths, entry kinds and permission texts, the listing order, the local name of a download
// and the SCP header rules.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "ssh/files/remote_files.hpp"
#include "ssh/files/remote_path.hpp"
#include "ssh/files/scp.hpp"

namespace vt::ssh::files {
namespace {

namespace fs = std::filesystem;

TEST(RemotePath, JoinAndParent) {
    struct Join {
        const char* base;
        const char* name;
        const char* want;
    };
    // Separators are trimmed from the end of the base and from both ends of the name, then one is
    // put between them: "/home/u/" and "/a/" give "/home/u/a". A base of "", "/" or "//" is empty
    // after trimming and gives "/a". Separators inside the name stay, and an empty name leaves the
    // final one.
    for (const Join& c : std::initializer_list<Join>{{"/", "etc", "/etc"},
                                                     {"/home/u", "a.txt", "/home/u/a.txt"},
                                                     {"/home/u/", "/a/", "/home/u/a"},
                                                     {".", "a", "./a"},
                                                     {"", "a", "/a"},
                                                     {"//", "a", "/a"},
                                                     {"/x", "a/b", "/x/a/b"},
                                                     {"/x", "", "/x/"},
                                                     {"/x", "//", "/x/"}})
        EXPECT_EQ(join_remote_path(c.base, c.name), c.want) << c.base << " + " << c.name;

    struct Parent {
        const char* path;
        std::optional<std::string> want;
    };
    // Trailing separators are dropped first, then the path is cut at its last one. So "/home/u/"
    // gives "/home", and "/a//b" gives "/a/" because the doubled separator is not collapsed.
    // Nothing is returned for the root or where no separator is left.
    for (const Parent& c : std::initializer_list<Parent>{{"/", std::nullopt},
                                                         {"/home", "/"},
                                                         {"/home/u", "/home"},
                                                         {"/home/u/", "/home"},
                                                         {"a/b", "a"},
                                                         {"/a//b", "/a/"},
                                                         {"home", std::nullopt},
                                                         {".", std::nullopt},
                                                         {"", std::nullopt},
                                                         {"//", std::nullopt}})
        EXPECT_EQ(remote_parent_path(c.path), c.want) << c.path;
}

TEST(RemotePath, KindsAndPermissionTexts) {
    struct Case {
        std::optional<std::uint32_t> mode;
        const char* kind;
        const char* text;
    };
    // The modes are octal: the high bits give the kind and the low nine the text, so 0100644 is a
    // regular file with 0644, "rw-r--r--". Without a mode the text still has nine characters, all
    // dashes.
    for (const Case& c : std::initializer_list<Case>{{0100644, "file", "rw-r--r--"},
                                                     {0104755, "file", "rwxr-xr-x"},  // set-user-id not shown
                                                     {0040700, "directory", "rwx------"},
                                                     {0120777, "symlink", "rwxrwxrwx"},
                                                     {0140755, "other", "rwxr-xr-x"},  // socket
                                                     {0060660, "other", "rw-rw----"},  // block device
                                                     {0010644, "other", "rw-r--r--"},  // pipe
                                                     {01777, "other", "rwxrwxrwx"},    // no type bits, sticky
                                                     {std::nullopt, "other", "---------"}}) {
        EXPECT_EQ(entry_kind(c.mode), c.kind);
        EXPECT_EQ(permission_text(c.mode), c.text);
    }
}

TEST(RemotePath, FoldersFirstThenFullLowerCaseBytewiseAndStable) {
    // Only the name and the folder flag are set, since these are what the order depends on.
    auto entry = [](std::string name, bool dir) {
        RemoteEntry e;
        e.name = std::move(name);
        e.is_dir = dir;
        return e;
    };
    struct Case {
        std::vector<RemoteEntry> in;
        std::vector<std::string> want;
    };
    // In the first case the folders "A" and "z" come before both files, although "a" would sort
    // ahead of "z" by name alone.
    std::vector<Case> cases = {
        {{entry("z", true), entry("B", false), entry("A", true), entry("a", false)}, {"A", "z", "a", "B"}},
        // Equal keys keep the server's order.
        {{entry("README", false), entry("readme", false), entry("Readme", false)}, {"README", "readme", "Readme"}},
        // A prefix sorts first; bytes compare unsigned, so non-ASCII comes after ASCII.
        {{entry("ab", false), entry("é", false), entry("a", false), entry("Z", false)}, {"a", "ab", "Z", "é"}},
        // Full lower case with the final-sigma rule: ΟΔΟΣ becomes οδος, and ς (U+03C2) sorts before σ.
        {{entry("οδοσ", false), entry("ΟΔΟΣ", false)}, {"ΟΔΟΣ", "οδοσ"}},
        // "İ" lowers to "i" and a combining dot, which sorts after a plain "i" + "z".
        {{entry("İ", false), entry("iz", false)}, {"iz", "İ"}},
    };
    // Taken by reference and not const because the list is sorted in place.
    for (auto& c : cases) {
        sort_remote_entries(c.in);
        std::vector<std::string> got;
        for (const auto& e : c.in) got.push_back(e.name);
        EXPECT_EQ(got, c.want);
    }
    // Only the last sigma of the word takes the final form; lowering each letter on its own would
    // give "οδοσ" and change the order checked above.
    EXPECT_EQ(lower_case_name("ΟΔΟΣ"), "οδος");
    EXPECT_EQ(lower_case_name("ÀB.TXT"), "àb.txt");
}

TEST(RemotePath, LastComponentOfARemotePathOrFileName) {
    struct Case {
        const char* path;
        std::optional<std::string> want;
    };
    // Both kinds of separator count, so names from Windows work too, and a drive such as "C:" is
    // not a name. A trailing "." is passed over, but a final ".." gives nothing instead of
    // stepping back to the folder before it.
    for (const Case& c : std::initializer_list<Case>{{"/home/u/report.pdf", "report.pdf"},
                                                     {"/home/u/dir/", "dir"},
                                                     {"logs\\a.txt", "a.txt"},
                                                     {"C:\\Users\\u\\x.bin", "x.bin"},
                                                     {"./a/./", "a"},
                                                     {"C:", std::nullopt},
                                                     {"/home/u/..", std::nullopt},
                                                     {"/", std::nullopt},
                                                     {".", std::nullopt},
                                                     {"", std::nullopt},
                                                     {"..", std::nullopt}})
        EXPECT_EQ(last_path_component(c.path), c.want) << c.path;
}

TEST(RemotePath, NumberedNamesAndTheDownloadFolder) {
    // The number goes before the last dot only, so "a.tar.gz" keeps just ".gz" behind it. A dot at
    // the very start does not begin an extension, which is why ".bashrc" gets its number at the
    // end, while the final dot of "archive." does.
    EXPECT_EQ(numbered_name("a.tar.gz", 1), "a.tar (1).gz");
    EXPECT_EQ(numbered_name("a.tar.gz", 2), "a.tar (2).gz");
    EXPECT_EQ(numbered_name(".bashrc", 1), ".bashrc (1)");
    EXPECT_EQ(numbered_name("notes", 1), "notes (1)");
    EXPECT_EQ(numbered_name("archive.", 1), "archive (1).");

    // The old value is kept because HOME belongs to the whole process; at the end it is set again,
    // or removed if there was none.
    const char* old_home = std::getenv("HOME");
    std::string saved = old_home ? old_home : "";
    ::setenv("HOME", "/h/me", 1);
    EXPECT_EQ(resolve_download_dir(std::nullopt), fs::path("/h/me/Veltrona/downloads"));
    EXPECT_EQ(resolve_download_dir(std::string("")), fs::path("/h/me/Veltrona/downloads"));
    // Trimming covers Unicode white space as well: U+3000, the wide space, leaves nothing here, so
    // the default folder is used.
    EXPECT_EQ(resolve_download_dir(std::string(" \t\u3000")), fs::path("/h/me/Veltrona/downloads"));
    EXPECT_EQ(resolve_download_dir(std::string("~")), fs::path("/h/me"));
    EXPECT_EQ(resolve_download_dir(std::string(" ~/dl ")), fs::path("/h/me/dl"));
    // Only "~" alone or "~/" stands for the home folder. With a backslash the text is kept as it
    // is.
    EXPECT_EQ(resolve_download_dir(std::string("~\\dl")), fs::path("~\\dl"));
    EXPECT_EQ(resolve_download_dir(std::string("/tmp/x")), fs::path("/tmp/x"));
    if (old_home) ::setenv("HOME", saved.c_str(), 1);
    else ::unsetenv("HOME");
}

TEST(RemotePath, ClaimedNamesAreCreatedExclusively) {
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/vt-claim-XXXXXX";
    fs::path dir = ::mkdtemp(tmpl);
    std::vector<std::string> got;
    // Each claim leaves a file behind, so the next call finds the name taken and moves on: first
    // the plain name, then (1), then (2).
    for (int i = 0; i < 3; ++i) {
        auto p = claim_unique_local_path(dir, "a.tar.gz");
        ASSERT_TRUE(p.ok()) << p.error();
        got.push_back(p->filename().string());
    }
    EXPECT_EQ(got, (std::vector<std::string>{"a.tar.gz", "a.tar (1).gz", "a.tar (2).gz"}));
    // A missing folder is an error and is not created. It must not be mistaken for a taken name
    // either, or the search for a free number would go on.
    auto refused = claim_unique_local_path(dir / "missing", "x");
    EXPECT_FALSE(refused.ok());
    fs::remove_all(dir);
}

TEST(ScpHeader, Lines) {
    struct Case {
        std::string line;
        std::string want;  // "T", "C <size>" or the error text
    };
    // A C line needs a mode, a size and a name, so "C0644 5" is invalid, and two spaces in a row
    // make the size an empty text. The size may have a plus sign and reaches up to
    // 18446744073709551615, the largest 64-bit value; one more is refused and does not wrap to 0.
    // A final carriage return does no harm.
    std::vector<Case> cases = {
        {"T1700000000 0 1700000000 0", "T"},
        {"C0644 5 hello.txt", "C 5"},
        {"C0644 +7 a b c", "C 7"},
        {"C0644 0 empty", "C 0"},
        {"C0644 5 a\r", "C 5"},
        {"D0755 0 dir", "SCP directory download is not supported in the current UI"},
        {"C0644 12x f", "Invalid SCP file size: invalid digit found in string"},
        {"C0644  f", "Invalid SCP file size: cannot parse integer from empty string"},
        {"C0644 + f", "Invalid SCP file size: invalid digit found in string"},
        {"C0644 18446744073709551616 f", "Invalid SCP file size: number too large to fit in target type"},
        {"C0644 18446744073709551615 f", "C 18446744073709551615"},
        {"E", "Invalid SCP header: E"},
        {"", "Invalid SCP header: "},
        {"C0644 5", "Invalid SCP header: C0644 5"},
        {"X 1 f", "Unsupported SCP header: X 1 f"},
        {" 1 f", "Unsupported SCP header:  1 f"},
        // The remote side's error report where a header belongs.
        {"\x01scp: /nope: No such file or directory", "SCP error: scp: /nope: No such file or directory"},
        {"\x02" "fatal", "SCP error: fatal"},
    };
    for (const auto& c : cases) {
        auto h = parse_scp_header(c.line);
        // The error is looked at first, since kind and size exist only in a parsed header, and the
        // size is shown only for a line that is not a time line.
        std::string got = !h ? h.error() : h->kind == ScpHeader::Time ? "T" : "C " + std::to_string(h->size);
        EXPECT_EQ(got, c.want) << c.line;
    }
}

TEST(TransferMode, OnlyTheTwoExactNames) {
    EXPECT_EQ(parse_transfer_mode("sftp"), TransferMode::Sftp);
    EXPECT_EQ(parse_transfer_mode("scp"), TransferMode::Scp);
    // Case matters and an empty text is not taken as a default, so the caller has to deal with a
    // missing result.
    for (const char* s : {"SFTP", "ftp", "", "Scp"}) EXPECT_FALSE(parse_transfer_mode(s)) << s;
}

}  // namespace
}  // namespace vt::ssh::files
