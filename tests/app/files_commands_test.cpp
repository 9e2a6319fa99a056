// File commands: the listing parser, the strict Base64 decoder, the read checks, and the five
// commands through the dispatcher against the loopback sshd with the real ls, head, cat, tar,
// zip and unzip.
#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/commands/files.hpp"
#include "protocol/json_writer.hpp"
#include "ssh/exec.hpp"
#include "ssh/remote_file.hpp"
#include "support/app_fixture.hpp"
#include "support/async.hpp"
#include "support/sshd_fixture.hpp"
#include "util/base64.hpp"

namespace fs = std::filesystem;
using vc::commands::FileEntryItem;
using vc::commands::kReadLimit;
using vc::test::AppFixture;
using vc::test::ClosedPort;
using vc::test::run_local;
using vc::test::SshdFixture;
using vc::test::SshUser;

namespace {

// ---------------------------------------------------------------------------------------------
// Pure parts

TEST(DirectoryListing, NamesExactlyAsListed) {
    // As `ls -la --quoting-style=c` prints them: every name quoted, with C escapes.
    const std::string listing =
        "total 24\n"
        "drwxr-xr-x  3 alice staff 4096 2024-05-01 09:15:02 \".\"\n"
        "drwxr-xr-x 18 root  root  4096 2024-04-30 22:00:00 \"..\"\n"
        "-rw-r--r--  1 alice staff  812 2024-05-01 09:14:59 \"notes   for  today.txt\"\n"
        "drwx------  2 alice staff 4096 2024-05-01 09:15:02 \" private \"\n"
        "lrwxrwxrwx  1 alice staff    9 2024-05-01 09:00:00 \"latest\" -> \"notes.txt\"\n"
        "-rw-r--r--  1 alice staff    0 2024-05-01 09:00:00 \"a -> b\"\n"
        "crw-rw-rw-  1 root  root  1, 3 2024-04-30 22:00:00 \"null\"\n"
        "-rw-r--r--  1 alice staff +17 2024-05-01 09:14:59 \"plus\"\n"
        "-rw-r--r--  1 alice staff 18446744073709551616 2024-05-01 09:14:59 \"huge\"\n"
        "-rw-r--r--  1 alice staff    1 2024-05-01 09:14:59 \"nl\\n\\t\\\"q\\\"\\\\\"\n"
        "-rw-r--r--  1 alice staff    1 2024-05-01 09:14:59 \"caf\\303\\251 \\033[1m\"\n"
        "-rw-r--r--  1 alice staff    1 2024-05-01 09:14:59 \"bad\\377\"\n"
        "-?????????  ? ?     ?        ?                   ? \"unstatable\"\n"
        "-rw-r--r--  1 alice staff    1 2024-05-01 09:14:59 \"bad escape\\z\"\n"
        "-rw-r--r--  1 alice staff    1 2024-05-01 09:14:59 \"unterminated\n";
    // Ten of the sixteen lines become entries. The "total" line, "." and ".." are left out, and so
    // are the entry that ls could not stat, the name with the unknown escape \z and the name
    // without its closing quote. One bad line therefore costs that line and not the whole listing.
    // The indexes below follow the order of the kept lines, so a line added in the middle shifts
    // them, including the 9 in the loop.
    const auto entries = vc::commands::parse_directory_listing(listing, "/home/alice/");
    ASSERT_EQ(entries.size(), 10u);
    EXPECT_EQ(entries[0],
              (FileEntryItem{"notes   for  today.txt", "/home/alice/notes   for  today.txt", false,
                             812, "-rw-r--r--", "alice", "2024-05-01 09:14:59"}));
    EXPECT_EQ(entries[1].path, "/home/alice/ private ");
    EXPECT_TRUE(entries[1].is_dir);
    EXPECT_EQ(entries[2].path, "/home/alice/latest");  // the link itself, not "-> target"
    EXPECT_EQ(entries[3].name, "a -> b");
    // A device has "major, minor" where the size stands.
    EXPECT_EQ(entries[4], (FileEntryItem{"null", "/home/alice/null", false, 0, "crw-rw-rw-", "root",
                                         "2024-04-30 22:00:00"}));
    // A size written with a plus sign still counts as its number, while the next one,
    // 18446744073709551616, is one more than 64 unsigned bits can hold. That entry stays in the
    // list with size 0, so an odd size field does not hide a file from the user.
    EXPECT_EQ(entries[5].size, 17u);
    EXPECT_EQ(entries[6].size, 0u);
    EXPECT_EQ(entries[7].name, "nl\n\t\"q\"\\");
    // The octal escapes stand for single bytes: \303\251 is C3 A9, the two bytes of one UTF-8
    // letter, and \033 is the escape byte 1B. The parser hands control bytes on as they are,
    // because the name has to lead back to the file; showing it harmlessly is left to whoever
    // displays it.
    EXPECT_EQ(entries[8].name, "caf\xC3\xA9 \x1b[1m");
    EXPECT_EQ(entries[9].name, "bad\xEF\xBF\xBD");  // not UTF-8: the answer must be
    // ... and says so, as it does not for a name that is UTF-8 (U+FFFD included).
    for (std::size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].name_is_utf8, i != 9) << entries[i].name;
    }
    EXPECT_EQ(vc::commands::parse_directory_listing("", "/"), std::vector<FileEntryItem>{});
}

// Covers the second listing form, in which the records travel as a hexadecimal dump behind a
// "stat-listing" line. The dump is what lets newlines and bytes that are not UTF-8 arrive intact,
// so the parser has to rebuild the bytes first and split them into records afterwards.
TEST(DirectoryListing, PortableFormNamesExactlyAsListed) {
    // What `stat -c '%A %h %U %G %s %y %n'` prints for find's entries, as `od -An -v -tx1`
    // carries it: lines of sixteen bytes in hexadecimal.
    const auto od = [](std::string_view bytes) {
        std::string out = "stat-listing\n";
        char hex[4];
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            // Three characters and the closing null fill the four bytes of hex exactly. Without
            // the cast to unsigned char, a byte such as 0xff would be a negative int where char is
            // signed and print as ffffffff, which no longer fits.
            std::snprintf(hex, sizeof hex, " %02x", static_cast<unsigned char>(bytes[i]));
            out += hex;
            // Breaks the line after sixteen bytes and after the last byte. Twenty bytes give one
            // line of sixteen and one of four, and an exact multiple of sixteen gets no empty line
            // at its end.
            if (i % 16 == 15 || i + 1 == bytes.size()) out += '\n';
        }
        return out;
    };
    const std::string records =
        "-rw-r--r-- 1 alice staff 812 2024-05-01 09:14:59.123456789 +0200 ./notes   for  "
        "today.txt\n"
        "drwx------ 2 alice staff 4096 2024-05-01 09:15:02.000000000 +0200 ./ private \n"
        "lrwxrwxrwx 1 alice staff 9 2024-05-01 09:00:00.5 +0200 ./latest\n"
        "-rw-r--r-- 1 alice staff 1 2024-05-01 09:00:00.0 +0200 ./two\nlines\n\n"
        "-rw-r--r-- 1 alice staff 1 2024-05-01 09:00:00.0 +0200 ./fake\n-rw-r--r-- 1 x y 1 z\n"
        "prw-r--r-- 1 alice staff 0 2024-05-01 09:00:00.0 +0200 ./bad\xff\n"
        "-rw-r--r-- 1 alice staff 3 2024-05-01 09:00:00.0 +0200 ./caf\xc3\xa9 \x1b[1m\n";
    const auto entries = vc::commands::parse_listing_output(od(records), "/home/alice/");
    ASSERT_TRUE(entries.has_value());
    // The entries come back sorted and not in the order of the records, so they are looked up by
    // name. Indexing a map with a name that is not there adds an empty item, which then fails the
    // comparison; the size is therefore checked before the first lookup.
    std::map<std::string, FileEntryItem> by_name;
    for (const auto& e : *entries) by_name[e.name] = e;
    ASSERT_EQ(by_name.size(), 7u);
    // The fraction of a second and the zone offset are dropped: 09:14:59.123456789 +0200 becomes
    // 09:14:59, the same shape the GNU form gives. The "./" that find puts before the name is gone
    // too, and the directory passed in takes its place.
    EXPECT_EQ(by_name["notes   for  today.txt"],
              (FileEntryItem{"notes   for  today.txt", "/home/alice/notes   for  today.txt", false,
                             812, "-rw-r--r--", "alice", "2024-05-01 09:14:59"}));
    EXPECT_TRUE(by_name[" private "].is_dir);
    EXPECT_EQ(by_name["latest"].permissions, "lrwxrwxrwx");
    EXPECT_EQ(by_name["latest"].modified, "2024-05-01 09:00:00");
    // A name may hold newlines, even ones followed by what looks like a record: only "/"
    // cannot stand in a name.
    EXPECT_EQ(by_name.count("two\nlines\n"), 1u);
    // This name holds a newline and then text that resembles a record. It stays one name because
    // the second part has no "./" in it: the start of a real record can be told by its slash,
    // which a file name cannot contain.
    EXPECT_EQ(by_name.count("fake\n-rw-r--r-- 1 x y 1 z"), 1u);
    EXPECT_FALSE(by_name["bad\xEF\xBF\xBD"].name_is_utf8);
    EXPECT_EQ(by_name["bad\xEF\xBF\xBD"].permissions, "prw-r--r--");
    EXPECT_TRUE(by_name["caf\xC3\xA9 \x1b[1m"].name_is_utf8);
    // Sorted by name, as ls sorts.
    EXPECT_TRUE(std::is_sorted(entries->begin(), entries->end(),
                               [](const auto& a, const auto& b) { return a.name < b.name; }));

    // A garbled dump is no listing; an empty one lists nothing.
    for (const char* garbled : {"stat-listing\n 2d 7", "stat-listing\n 2d zz\n"}) {
        // The first dump ends in half a byte and the second holds digits that are not hexadecimal.
        // Both must give no value, so that a damaged transfer is not mistaken for an empty
        // directory, which is the case checked next.
        EXPECT_FALSE(vc::commands::parse_listing_output(garbled, "/").has_value()) << garbled;
    }
    EXPECT_EQ(vc::commands::parse_listing_output("stat-listing\n", "/"),
              std::vector<FileEntryItem>{});
    // What a start-up file printed before it is no part of the listing.
    EXPECT_EQ(vc::commands::parse_listing_output("Welcome\n" + od(records), "/home/alice/"),
              entries);
}

// Runs the generated command in a local shell, without ssh, and feeds its output to the parser.
// The three cases go from too few tools, through one tool short, to just enough for the portable
// form, and so pin down which programs that form depends on.
TEST(DirectoryListing, ToolsAtHandChooseTheForm) {
    // The listing command run by sh with only these programs on PATH (BusyBox applets, whose
    // ls has none of the GNU options), in a directory of one file.
    const fs::path root = fs::temp_directory_path() / ("vc_tools_" + std::to_string(::getpid()));
    fs::create_directories(root / "dir");
    std::ofstream(root / "dir" / "only one") << "x";
    struct Case {
        std::vector<std::string> tools;
        int status;
        std::string err;
        std::size_t entries;
    };
    const Case cases[] = {
        {{"ls"},
         1,
         "ls lacks --time-style and --quoting-style, and find, stat or od is missing\n",
         0},
        {{"ls", "find", "stat"},
         1,
         "ls lacks --time-style and --quoting-style, and find, stat or od is missing\n",
         0},
        {{"ls", "find", "stat", "od"}, 0, "", 1},
    };
    for (const auto& c : cases) {
        // The directory is named after the number of tools, here bin1, bin3 and bin4. A further
        // case needs a different number of tools, or create_symlink meets links that are already
        // there and throws.
        const fs::path bin = root / ("bin" + std::to_string(c.tools.size()));
        fs::create_directories(bin);
        for (const auto& tool : c.tools) fs::create_symlink("/bin/busybox", bin / tool);
        // env -i empties the environment, so PATH holds nothing but the links made above and a GNU
        // ls elsewhere on the machine cannot be found. env and sh are given by full path because
        // that PATH would not find them either.
        const auto run = run_local({"/usr/bin/env", "-i", "PATH=" + bin.string(), "/bin/sh", "-c",
                                    vc::commands::list_directory_command((root / "dir").string())});
        EXPECT_EQ(run.exit_code, c.status) << c.tools.size();
        EXPECT_EQ(run.err, c.err) << c.tools.size();
        // The parser gets "/d" although the files were listed elsewhere. Paths are built from the
        // directory text the caller passes, not from anything in the output, hence "/d/only one"
        // below. A failed run still parses, to zero entries, so the exit status is what tells a
        // failure from an empty directory.
        const auto entries = vc::commands::parse_listing_output(run.out, "/d");
        ASSERT_TRUE(entries.has_value()) << run.out;
        ASSERT_EQ(entries->size(), c.entries) << run.out;
        if (c.entries == 1) {
            EXPECT_EQ((*entries)[0].path, "/d/only one");
        }
    }
    fs::remove_all(root);
}

// Trailing slashes shrink to one separator and the root keeps its own: "///" gives "/x" and
// "/srv//" gives "/srv/x". Nothing else about the directory is touched. "~" is not expanded, a
// relative directory stays relative and the blanks in " sp " stay, since they can be part of a
// real name.
TEST(DirectoryListing, PathJoin) {
    struct Case {
        const char* dir;
        const char* path;
    };
    for (const Case& c : {Case{"/", "/x"}, Case{"//", "/x"}, Case{"///", "/x"},
                          Case{"/srv", "/srv/x"}, Case{"/srv//", "/srv/x"}, Case{"~", "~/x"},
                          Case{"rel", "rel/x"}, Case{" sp ", " sp /x"}}) {
        EXPECT_EQ(vc::commands::join_entry_path(c.dir, "x"), c.path) << c.dir;
    }
}

// Uses the largest 64-bit size, 18446744073709551615, which has to appear as a plain integer;
// passing it through a double would change its digits. The text is compared as a whole, so the
// order of the keys counts as well, and name_is_utf8 is absent for an ordinary name.
TEST(DirectoryListing, JsonFormHasTheKeysInOrder) {
    const FileEntryItem e{
        "a", "/a", true, 18446744073709551615ull, "drwx------", "bob", "2024-01-02 03:04:05"};
    EXPECT_EQ(vc::json::to_json(e),
              R"({"name":"a","path":"/a","is_dir":true,"size":18446744073709551615,)"
              R"("permissions":"drwx------","owner":"bob","modified":"2024-01-02 03:04:05"})");
}

// Strict means that one byte string has one accepted text. In "Zh==" the letter h has the value
// 33, binary 100001, but a single byte uses only its top two bits, so the low four must be zero;
// g, binary 100000, is the accepted spelling. In "Zm9=" the low two bits of 9, value 61, must be
// zero in the same way.
TEST(StrictBase64, DecodesCanonicalTextAndNamesEveryFault) {
    struct Case {
        std::string text;
        std::string bytes_or_error;
        bool ok;
    };
    const Case cases[] = {
        {"", "", true},
        {"Zg==", "f", true},
        {"Zm8=", "fo", true},
        {"Zm9v", "foo", true},
        {"Zm9vYg==", "foob", true},
        {"Zm9vYmE=", "fooba", true},
        {"Zm9vYmFy", "foobar", true},
        {"+/+/", "\xfb\xff\xbf", true},
        {"AA==", std::string(1, '\0'), true},
        {"Zm9v\n", "Invalid symbol 10, offset 4.", false},
        {"Zm\n9v", "Invalid symbol 10, offset 2.", false},
        {"Zm9v YmFy", "Invalid symbol 32, offset 4.", false},
        {"Zm9v-_", "Invalid symbol 45, offset 4.", false},
        {"Zg==Zm9v", "Invalid symbol 61, offset 2.", false},
        {"Zg===", "Invalid symbol 61, offset 2.", false},
        {"Z===", "Invalid symbol 61, offset 1.", false},
        {"=", "Invalid symbol 61, offset 0.", false},
        {"Zm9v=", "Invalid symbol 61, offset 4.", false},
        {"Zg=a", "Invalid symbol 61, offset 2.", false},
        {"Z", "Invalid input length: 1", false},
        {"Zm9vY", "Invalid input length: 5", false},
        {"Zh==", "Invalid last symbol 104, offset 1.", false},
        {"Zm9=", "Invalid last symbol 57, offset 2.", false},
        {"Zg", "Invalid padding", false},
        {"Zg=", "Invalid padding", false},
        {"Zm9", "Invalid padding", false},
    };
    // The wording of each fault is fixed, and so is which fault wins. "Zm9v\n" has five
    // characters, a length that is refused by itself, yet the bad symbol is reported. For
    // misplaced padding the offset is that of the first "=", as in "Zg==Zm9v" with offset 2, and
    // not the place where text goes on after it.
    for (const auto& c : cases) {
        auto r = vc::base64::decode_strict(c.text);
        if (c.ok) {
            ASSERT_TRUE(r.ok()) << c.text << ": " << r.error().message;
            EXPECT_EQ(*r, c.bytes_or_error) << c.text;
        } else {
            ASSERT_FALSE(r.ok()) << c.text;
            EXPECT_EQ(r.error().message, c.bytes_or_error) << c.text;
        }
    }
}

// Checks the rule on bytes already read, without a server. The limit counts bytes and not
// characters: kReadLimit - 1 letters and one two-byte character make kReadLimit + 1 bytes and are
// refused for size. The last two rows look well formed but are forbidden in UTF-8: C0 AF is an
// overlong "/" and ED A0 80 is half of a surrogate pair.
TEST(FileRead, LimitAndUtf8Checks) {
    struct Case {
        std::string bytes;  // as read from the file
        const char* error;
    };
    const Case cases[] = {
        {"", nullptr},
        {"plain \xC3\xA9t\xC3\xA9\n", nullptr},
        {"a real \xEF\xBF\xBD replacement character", nullptr},
        {std::string(kReadLimit, 'a'), nullptr},
        {std::string(kReadLimit - 1, 'a') + "\xC3\xA9",
         "Failed to read file: larger than 2 MiB (2097152 bytes)"},
        {std::string(kReadLimit + 1, 'a'),
         "Failed to read file: larger than 2 MiB (2097152 bytes)"},
        {"abc\xC3", "Failed to read file: not UTF-8 text"},  // ends inside a character
        {"a\xFF"
         "b",
         "Failed to read file: not UTF-8 text"},
        {"overlong \xC0\xAF", "Failed to read file: not UTF-8 text"},
        {"surrogate \xED\xA0\x80", "Failed to read file: not UTF-8 text"},
    };
    for (const auto& c : cases) {
        // A null error in the table marks text that must come back unchanged. On failure just the
        // size of the input is printed, because several rows are two megabytes long.
        auto r = vc::commands::checked_file_text(c.bytes);
        if (c.error == nullptr) {
            ASSERT_TRUE(r.ok()) << r.error().message;
            EXPECT_EQ(*r, c.bytes);
        } else {
            ASSERT_FALSE(r.ok()) << c.bytes.size();
            EXPECT_EQ(r.error().message, c.error) << c.bytes.size();
        }
    }
}

// The login shell puts its own name and line number before the message of a failed cd, and that
// says nothing to the user. The prefix is cut only in full: "bash: cd: /x" has no line number,
// "line x" is not a number, and in "ssh: 1: odd" the text "sh: 1:" does not stand at the start. A
// trailing newline is kept.
TEST(ListingFailure, ReadsAsTheRemoteReason) {
    struct Case {
        const char* stderr_text;
        const char* readable;
    };
    const Case cases[] = {
        {"bash: line 1: cd: /srv/nope: No such file or directory\n",
         "/srv/nope: No such file or directory\n"},
        {"/bin/bash: line 12: cd: /root: Permission denied\n", "/root: Permission denied\n"},
        {"-bash: line 1: cd: x: Not a directory\n", "x: Not a directory\n"},
        {"sh: 1: cd: can't cd to /srv/nope\n", "can't cd to /srv/nope\n"},
        // Nothing that only looks like a prefix is cut.
        {"ls: cannot open directory '.': Permission denied\n",
         "ls: cannot open directory '.': Permission denied\n"},
        {"bash: cd: /x: No such file or directory\n", "bash: cd: /x: No such file or directory\n"},
        {"ssh: 1: odd\n", "ssh: 1: odd\n"},
        {"bash: line x: y\n", "bash: line x: y\n"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(vc::commands::listing_failure(c.stderr_text), c.readable) << c.stderr_text;
    }
}

// An accepted hash is exactly 64 lowercase hexadecimal digits. The refused ones are empty, too
// short, in upper case, ending in "g", followed by a blank, and one digit too long. Being strict
// matters because a hash spelled differently could not equal the digest text and would read as a
// file that had changed.
TEST(ReplaceFileCommand, ExpectedHashIsCheckedAsGiven) {
    for (const char* good : {"0000000000000000000000000000000000000000000000000000000000000000",
                             "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"}) {
        EXPECT_TRUE(vc::is_sha256_hex(good)) << good;
    }
    for (const char* bad :
         {"", "e3b0", "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855",
          "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b85g",
          "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855 ",
          "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b8555"}) {
        EXPECT_FALSE(vc::is_sha256_hex(bad)) << bad;
    }
    // Old callers' command is unchanged; the hash is one more quoted word.
    EXPECT_TRUE(vc::replace_file_command("/f", 3).ends_with(" '/f' 3"));
    // The expected hash is the last word of the command, after the path and the byte count.
    // Without it the command ends at the count, so the remote side can tell from the number of
    // words whether to compare at all.
    const std::string with = vc::replace_file_command("/f", 3, std::string(64, 'a'));
    EXPECT_TRUE(with.ends_with("'/f' 3 '" + std::string(64, 'a') + "'")) << with;
}

// Compares the command texts themselves, with no shell involved. A relative operand that starts
// with a dash gets "./" in front and also stands behind "--", so neither rm, cp nor tar can read
// it as an option. A change to the quoting or to the order of the words shows up here first.
TEST(FileActionCommand, OperandsCannotBecomeOptions) {
    using vc::commands::file_action_command;
    EXPECT_NE(file_action_command("delete", "-rf x", std::nullopt)->find("rm -rf -- './-rf x'"),
              std::string::npos);
    EXPECT_EQ(*file_action_command("copy", "-a", std::string("-b")), "cp -r -- './-a' './-b'");
    EXPECT_EQ(*file_action_command("archive", "-d", std::nullopt),
              "d=$(dirname -- './-d'; echo x) && d=${d%??} && "
              "b=$(basename -- './-d'; echo x) && b=${b%??} && "
              "tar -czf './-d.tar.gz' -C \"$d\" -- \"$b\"");
    // To tar, "host:file" is an archive on another host.
    EXPECT_EQ(*file_action_command("extract", "h:x.tgz", std::nullopt),
              "d=$(dirname -- './h:x.tgz'; echo x) && d=${d%??} && "
              "tar -xzf './h:x.tgz' -C \"$d\"");
    EXPECT_EQ(*file_action_command("extract", "/a:b/c.zip", std::nullopt),
              "d=$(dirname -- '/a:b/c.zip'; echo x) && d=${d%??} && "
              "unzip -o '/a:b/c.zip' -d \"$d\"");
    // Where GNU ls has its options, the listing is that ls's.
    for (const auto& [dir, cd] :
         {std::pair{"-x", "cd -- './-x' && "}, std::pair{" \t", "cd && "}}) {
        // A directory made of blanks gives a bare cd, which goes to the home directory, while "-x"
        // becomes './-x' behind "--". The cd comes first and is joined with &&, so nothing is
        // listed when it fails.
        const std::string command = vc::commands::list_directory_command(dir);
        EXPECT_TRUE(command.starts_with(cd)) << command;
        EXPECT_NE(command.find("then command ls -la '--time-style=+%Y-%m-%d %H:%M:%S' "
                               "--quoting-style=c;"),
                  std::string::npos)
            << command;
    }
}

// These faults are found while the command is built, before anything runs. Action names must match
// exactly, so another case or a leading blank is unsupported, and the message repeats the name as
// it was given. "rename" is treated as a move, which is why its message speaks of move.
TEST(FileActionCommand, ArgumentErrors) {
    using vc::commands::file_action_command;
    struct Case {
        const char* action;
        std::optional<std::string> dest;
        const char* error;
    };
    const Case cases[] = {
        {"Delete", std::nullopt, "Unsupported file action: Delete"},
        {" mkdir", std::nullopt, "Unsupported file action:  mkdir"},
        {"", std::nullopt, "Unsupported file action: "},
        {"rename", std::nullopt, "Destination path required for move"},
        {"move", std::nullopt, "Destination path required for move"},
        {"copy", std::nullopt, "Destination path required for copy"},
    };
    for (const auto& c : cases) {
        auto r = file_action_command(c.action, "/p", c.dest);
        ASSERT_FALSE(r.ok()) << c.action;
        EXPECT_EQ(r.error().message, c.error);
    }
    EXPECT_TRUE(file_action_command("move", "/p", std::string()).ok());  // empty is a destination
}

// ---------------------------------------------------------------------------------------------
// Through the dispatcher, against the loopback server

std::string read_file(const fs::path& p) {
    // Binary mode keeps the bytes as they are. A file that cannot be opened reads as an empty
    // string, so where it matters that a file exists the tests ask that separately.
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Creates the file or empties an existing one, as root, and keeps the mode of a file that is
// already there. The stream is a temporary, so the file is closed and complete at the end of the
// statement and the remote side can read it at once.
void write_file(const fs::path& p, std::string_view bytes) {
    std::ofstream(p, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Gives repeat times 256 bytes, with all byte values from 0 to 255 in each round. Such data holds
// zero bytes and bytes that are not UTF-8, so a transfer that treats its payload as text anywhere
// will alter it.
std::string all_bytes(std::size_t repeat) {
    std::string s;
    for (std::size_t r = 0; r < repeat; ++r) {
        for (int b = 0; b < 256; ++b) s.push_back(static_cast<char>(b));
    }
    return s;
}

// Base for the tests that go through the dispatcher. The test process runs as root on the same
// machine as the loopback sshd, so it prepares and inspects files directly while the commands act
// as the remote user. Files made here belong to root until give_away passes them on, and a test
// that skips that step does so to provoke a refusal.
class FileCommands : public ::testing::Test {
protected:
    static void SetUpTestSuite() { SshdFixture::get(); }

    void SetUp() override {
        server_ = SshdFixture::get().server(SshUser::Key);
        app_.save_server(server_);
        // getpwnam returns a pointer to storage that a later call may overwrite, so the ids and
        // the home directory are copied out at once. A missing account ends the setup here, before
        // anything is created.
        const passwd* pw = ::getpwnam(SshdFixture::username(SshUser::Key).c_str());
        ASSERT_NE(pw, nullptr);
        uid_ = pw->pw_uid;
        gid_ = pw->pw_gid;
        home_ = pw->pw_dir;
        static std::atomic<unsigned> n{0};
        work_ = fs::path("/tmp") /
                ("vc_files_" + std::to_string(::getpid()) + "_" + std::to_string(n++));
        // The process id and the counter keep the directory apart from those of other runs and of
        // the other tests in this one. It has to belong to the remote user: saves, deletes and
        // renames need write permission on the directory and not just on the file.
        fs::create_directory(work_);
        give_away(work_);
    }

    void TearDown() override {
        // Unmounting comes before deleting, since a mount point cannot be removed while it is in
        // use. -l detaches it even if something still holds a file there. The removals below take
        // an error code, so they do not throw during cleanup.
        for (const auto& m : mounts_) run_local({"umount", "-l", m.string()});
        std::error_code ec;
        fs::remove_all(work_, ec);
        for (const auto& p : home_litter_) fs::remove_all(p, ec);
    }

    // Hands a path made here (as root) to the remote user, so the remote side may change it.
    void give_away(const fs::path& p) const {
        // lchown changes a link itself and works for a dangling one, where chown would follow it.
        // For the same reason the next line uses symlink_status: a link to a directory must not
        // lead the walk into files outside the test.
        ASSERT_EQ(::lchown(p.c_str(), uid_, gid_), 0) << p;
        if (fs::is_directory(fs::symlink_status(p))) {
            for (const auto& e : fs::recursive_directory_iterator(p)) {
                ASSERT_EQ(::lchown(e.path().c_str(), uid_, gid_), 0) << e.path();
            }
        }
    }
    fs::path make_file(const fs::path& p, std::string_view bytes) const {
        write_file(p, bytes);
        give_away(p);
        return p;
    }
    // A name in the remote user's home directory, removed after the test.
    fs::path in_home(const std::string& stem) {
        // With process id 4711 the stem "vc_listed" becomes "vc_listed_4711" in the home
        // directory. The path goes on the removal list before anything exists there, which is
        // harmless, because remove_all does not treat a missing path as an error. That also allows
        // a name that is expected to stay unused.
        fs::path p = fs::path(home_) / (stem + "_" + std::to_string(::getpid()));
        home_litter_.push_back(p);
        return p;
    }

    // Fills in the test's own server unless the arguments name one. Tests that act as root, as the
    // BusyBox account or on an unknown server pass serverId themselves. The arguments are taken by
    // value, so the caller's object keeps its contents.
    vc::Answer call(std::string_view command, nlohmann::json args) const {
        if (!args.contains("serverId")) args["serverId"] = server_.id;
        return app_.invoke(command, args);
    }
    // A failed call is recorded as a test failure and then reads as an empty list, so the caller
    // goes on without parsing an answer that is not there. Tests that expect a refusal use call
    // directly.
    std::vector<nlohmann::json> list(const std::string& dir) const {
        auto r = call("list_directory", {{"dirPath", dir}});
        EXPECT_TRUE(r.ok()) << r.error().message;
        if (!r.ok()) return {};
        return nlohmann::json::parse(*r).get<std::vector<nlohmann::json>>();
    }
    // No destination leaves the key out of the request, while an empty string is sent as it is.
    // The two are different cases for the command: the first is refused before anything runs, and
    // the second reaches the remote program.
    vc::Answer action(const std::string& act, const std::string& path,
                      std::optional<std::string> dest = std::nullopt) const {
        nlohmann::json a = {{"action", act}, {"path", path}};
        if (dest) a["dest"] = *dest;
        return call("file_action", a);
    }
    // Returns void because the ASSERT macros need that. A failing ASSERT leaves just this helper
    // and not the calling test, so the steps after it still run. The answer is compared as JSON
    // text, hence the quotes inside the raw string.
    static void expect_done(const vc::Answer& r) {
        ASSERT_TRUE(r.ok()) << r.error().message;
        EXPECT_EQ(*r, R"("Operation completed successfully.")");
    }

    AppFixture app_;
    vc::ServerConfig server_;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
    std::string home_;
    fs::path work_;
    std::vector<fs::path> home_litter_;
    // Mount points that TearDown has to detach. A path belongs here as soon as its mount has
    // succeeded, so that a test which stops early does not leave it behind.
    std::vector<fs::path> mounts_;
};

TEST_F(FileCommands, ListDirectoryKeepsAwkwardNamesWhole) {
    const fs::path dir = work_ / "list me";
    fs::create_directory(dir);
    write_file(dir / "two words", "12345");
    write_file(dir / "it's \"quoted\" $HOME `id`", "");
    write_file(dir / "-leading-dash", "");
    write_file(dir / "many   spaces", "");
    fs::create_directory(dir / "sub dir");
    fs::create_symlink("two words", dir / "link");
    give_away(dir);

    const auto entries = list(dir.string());
    std::map<std::string, nlohmann::json> by_name;
    for (const auto& e : entries) by_name[e["name"].get<std::string>()] = e;
    const std::set<std::string> names = [&] {
        std::set<std::string> s;
        for (const auto& [k, v] : by_name) s.insert(k);
        return s;
    }();
    EXPECT_EQ(names, (std::set<std::string>{"two words", "it's \"quoted\" $HOME `id`",
                                            "-leading-dash", "many   spaces", "sub dir", "link"}));
    // The mode checked below is that of a file made by write_file, so it relies on the test
    // process having the umask 022: 0666 without those bits is 0644. The size 5 is the length of
    // "12345".
    const auto& f = by_name["two words"];
    EXPECT_EQ(f["path"], dir.string() + "/two words");
    EXPECT_EQ(f["is_dir"], false);
    EXPECT_EQ(f["size"], 5);
    EXPECT_EQ(f["permissions"], "-rw-r--r--");
    EXPECT_EQ(f["owner"], SshdFixture::username(SshUser::Key));
    EXPECT_TRUE(std::regex_match(f["modified"].get<std::string>(),
                                 std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")))
        << f["modified"];
    EXPECT_EQ(by_name["sub dir"]["is_dir"], true);
    EXPECT_EQ(by_name["sub dir"]["permissions"].get<std::string>().substr(0, 1), "d");
    EXPECT_EQ(by_name["link"]["permissions"].get<std::string>().substr(0, 1), "l");
    // The order is the listing's (ls sorts by name); no colour codes crept in.
    for (const auto& e : entries) {
        EXPECT_EQ(e["name"].get<std::string>().find('\x1b'), std::string::npos) << e;
    }

    // A trailing slash gives the same answer.
    EXPECT_EQ(list(dir.string() + "//"), entries);
}

TEST_F(FileCommands, ListDirectorySpecialDirectories) {
    // Both spellings of the root must give "/tmp" and not "//tmp", because the paths are sent back
    // in later commands and compared as text.
    for (const char* root : {"/", "//"}) {
        const auto entries = list(root);
        std::set<std::string> paths;
        for (const auto& e : entries) paths.insert(e["path"].get<std::string>());
        EXPECT_TRUE(paths.count("/tmp")) << root;
        EXPECT_TRUE(paths.count("/etc")) << root;
    }

    // Blank means the remote user's home directory, with "~" paths.
    const fs::path mine = make_file(in_home("vc_listed"), "x");
    // A directory of blanks counts as no directory at all. The marker file proves that the listing
    // is really that of the home directory; the "~/" prefix alone would also be satisfied by a
    // list of other names.
    for (const char* blank : {"", "  \t"}) {
        bool found = false;
        for (const auto& e : list(blank)) {
            EXPECT_EQ(e["path"].get<std::string>().rfind("~/", 0), 0u) << e;
            if (e["name"] == mine.filename().string()) {
                found = true;
                EXPECT_EQ(e["path"], "~/" + mine.filename().string());
            }
        }
        EXPECT_TRUE(found) << '"' << blank << '"';
    }

    // A relative directory beginning with "-" is still a directory, not an option of cd.
    const fs::path dashed = in_home("-vc_dashed");
    fs::create_directory(dashed);
    make_file(dashed / "inside", "");
    give_away(dashed);
    // The directory is sent as a bare relative name, which the remote shell resolves in the home
    // directory. The answer keeps it relative too, so the path works again in a command that
    // starts from the same place.
    const auto inside = list(dashed.filename().string());
    ASSERT_EQ(inside.size(), 1u);
    EXPECT_EQ(inside[0]["path"], dashed.filename().string() + "/inside");

    // An empty directory is an empty list; one that cannot be listed answers the reason.
    fs::create_directory(work_ / "empty");
    give_away(work_ / "empty");
    EXPECT_EQ(list((work_ / "empty").string()), std::vector<nlohmann::json>{});
    make_file(work_ / "plain", "");
    fs::create_directory(work_ / "root only");  // stays root's
    fs::permissions(work_ / "root only", fs::perms::owner_all, fs::perm_options::replace);
    // Write and execute without read means that cd succeeds and the listing itself fails. "root
    // only" fails one step earlier, at the cd. Both steps must end in an error, since an
    // unreadable directory shown as empty would mislead the user.
    fs::create_directory(work_ / "enter only");  // the user's, but without read permission
    give_away(work_ / "enter only");
    fs::permissions(work_ / "enter only", fs::perms::owner_exec | fs::perms::owner_write,
                    fs::perm_options::replace);
    struct Case {
        std::string dir;
        const char* reason;
    };
    // The row with blanks around an existing path shows that the text is not trimmed: the leading
    // blank makes it a relative name that does not exist. Only a directory that is blank
    // throughout stands for the home directory.
    const Case unlisted[] = {
        {(work_ / "missing").string(), "No such file or directory"},
        {(work_ / "plain").string(), "Not a directory"},
        {" " + work_.string() + " ", "No such file or directory"},
        {(work_ / "root only").string(), "Permission denied"},
        {(work_ / "enter only").string(), "Permission denied"},
    };
    for (const auto& c : unlisted) {
        auto r = call("list_directory", {{"dirPath", c.dir}});
        ASSERT_FALSE(r.ok()) << c.dir;
        EXPECT_TRUE(r.error().message.starts_with("Failed to list directory: "))
            << r.error().message;
        EXPECT_NE(r.error().message.find(c.reason), std::string::npos) << r.error().message;
    }
}

TEST_F(FileCommands, ListedPathsNameExactlyTheirFile) {
    // Names that a listing split at blanks, or read up to " -> ", or cut at a trailing newline,
    // would give the wrong path; a delete of the wrong path hits a neighbour or nothing.
    const std::vector<std::string> names = {
        "a b.txt", "a  b.txt",          " lead",       "trail ", "x -> y", "nl\n", "tab\there",
        "-",       "back\\slash \"q\"", "caf\xC3\xA9", "lnk"};
    const fs::path dir = work_ / "exact";
    fs::create_directory(dir);
    // Each file holds its own name, and "lnk" is made separately as a link to "a b.txt", one of
    // the other names. A delete that followed the link would remove that neighbour.
    for (const auto& n : names) {
        if (n != "lnk") write_file(dir / n, n);
    }
    fs::create_symlink("a b.txt", dir / "lnk");
    give_away(dir);

    const auto entries = list(dir.string());
    std::set<std::string> listed;
    for (const auto& e : entries) {
        EXPECT_EQ(e["path"], (dir / e["name"].get<std::string>()).string());
        listed.insert(e["name"].get<std::string>());
    }
    ASSERT_EQ(listed, std::set<std::string>(names.begin(), names.end()));

    // Each listed path deletes exactly its own file (the link, not what it points to).
    std::set<std::string> left(names.begin(), names.end());
    // The set left is the expected state of the directory and shrinks by one name for each delete.
    // Comparing the whole directory after every step finds both a delete that hit a neighbour and
    // one that reported success without removing anything.
    for (const auto& e : entries) {
        expect_done(action("delete", e["path"].get<std::string>()));
        left.erase(e["name"].get<std::string>());
        std::set<std::string> present;
        for (const auto& f : fs::directory_iterator(dir)) present.insert(f.path().filename());
        EXPECT_EQ(present, left) << "after deleting " << e["path"];
    }
}

TEST_F(FileCommands, HomeListingPathsWorkInEveryCommand) {
    // The home directory's entries are named "~/{name}"; every command must find them there.
    const fs::path file = make_file(in_home("vc home  file"), "at home");
    const std::string name = file.filename().string();
    std::string path;
    // If the file is not listed, path stays empty and the check below stops the test. Otherwise an
    // empty path would go on to the read, save and delete commands.
    for (const auto& e : list("")) {
        if (e["name"] == name) path = e["path"].get<std::string>();
    }
    ASSERT_EQ(path, "~/" + name);
    auto r = call("read_file_content", {{"filePath", path}});
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(*r, R"("at home")");
    r = call("save_file_content", {{"filePath", path}, {"content", "saved"}});
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(read_file(file), "saved");
    in_home("vc home  file.tar.gz");
    expect_done(action("archive", path));
    EXPECT_TRUE(fs::exists(file.string() + ".tar.gz"));
    expect_done(action("delete", path));
    EXPECT_FALSE(fs::exists(file));
}

TEST_F(FileCommands, NamesEndingInANewlineArchiveAndExtract) {
    const fs::path dir = work_ / "ends in\n";
    fs::create_directory(dir);
    write_file(dir / "f\n", "kept");
    give_away(dir);
    // The archive is named by appending to the path, so the newline ends up in the middle of the
    // archive's name. The directory and its file still end in one. If the remote shell lost it,
    // tar would look for "ends in" and find nothing.
    expect_done(action("archive", dir.string()));
    const fs::path tgz = dir.string() + ".tar.gz";
    ASSERT_TRUE(fs::exists(tgz));
    fs::remove_all(dir);
    expect_done(action("extract", tgz.string()));
    EXPECT_EQ(read_file(dir / "f\n"), "kept");
}

TEST_F(FileCommands, ReadFileContent) {
    const std::string text = "line one\r\nüñï \"quoted\" \\ tab\t\n";
    auto r = call("read_file_content", {{"filePath", make_file(work_ / "a b", text).string()}});
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(*r, vc::json::to_json(text));

    // Exactly at the limit is fine; one byte more is refused, not cut.
    const std::string at_limit(kReadLimit, 'x');
    r = call("read_file_content", {{"filePath", make_file(work_ / "limit", at_limit).string()}});
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(*r, vc::json::to_json(at_limit));

    struct Case {
        std::string name;
        std::string bytes;
        std::string error;
    };
    // In "big utf8" the bytes number kReadLimit + 5. Text cut one byte past the limit would end
    // with E2 82, inside a character, and would look like bad UTF-8. The message must still be
    // about the size, so the size has to be judged first.
    const Case refused[] = {
        {"big", std::string(kReadLimit + 1, 'x'),
         "Failed to read file: larger than 2 MiB (2097152 bytes)"},
        {"big utf8", std::string(kReadLimit - 1, 'x') + "\xE2\x82\xAC\xE2\x82\xAC",
         "Failed to read file: larger than 2 MiB (2097152 bytes)"},
        {"binary", all_bytes(4), "Failed to read file: not UTF-8 text"},
        {"latin1", "caf\xE9\n", "Failed to read file: not UTF-8 text"},
    };
    for (const auto& c : refused) {
        r = call("read_file_content", {{"filePath", make_file(work_ / c.name, c.bytes).string()}});
        ASSERT_FALSE(r.ok()) << c.name;
        EXPECT_EQ(r.error().message, c.error) << c.name;
    }

    // Valid text that holds U+FFFD itself is text like any other.
    const std::string with_fffd = "before \xEF\xBF\xBD after";
    r = call("read_file_content", {{"filePath", make_file(work_ / "fffd", with_fffd).string()}});
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(*r, vc::json::to_json(with_fffd));

    // The remote reason, not an empty detail.
    for (const auto& [path, reason] :
         {std::pair{(work_ / "missing").string(), "No such file or directory"},
          std::pair{work_.string(), "Is a directory"}}) {
        r = call("read_file_content", {{"filePath", path}});
        ASSERT_FALSE(r.ok()) << path;
        // The message starts with the name of the program that failed, so the words come from the
        // remote side. The two cases are a path that does not exist and one that does but is a
        // directory.
        EXPECT_TRUE(r.error().message.starts_with("Failed to read file: head: "))
            << r.error().message;
        EXPECT_NE(r.error().message.find(reason), std::string::npos) << r.error().message;
    }
}

TEST_F(FileCommands, AFileNamedDashIsThatFile) {
    // To head and touch, "-" alone is standard input or output; relative names are in the
    // home directory.
    const fs::path dash = fs::path(home_) / "-";
    home_litter_.push_back(dash);
    make_file(dash, "dash text");
    auto r = call("read_file_content", {{"filePath", "-"}});
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(*r, R"("dash text")");
    r = call("save_file_content", {{"filePath", "-"}, {"content", "saved"}});
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(read_file(dash), "saved");
    fs::remove(dash);
    // The file is removed first, so touch has to create it again. If the program took "-" for its
    // standard output, it would succeed and leave no file, and the check of the file type below
    // would fail.
    expect_done(action("touch", "-"));
    EXPECT_TRUE(fs::is_regular_file(dash));
}

TEST_F(FileCommands, SaveAndUploadRoundTripByteForByte) {
    const fs::path saved = work_ / "-saved 'file'.txt";
    const std::string text = "first\nsecond\r\n\xE2\x82\xAC \"q\" $x `y`\n";
    auto r = call("save_file_content", {{"filePath", saved.string()}, {"content", text}});
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(*r, R"("File saved successfully.")");
    EXPECT_EQ(read_file(saved), text);
    r = call("read_file_content", {{"filePath", saved.string()}});
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(*r, vc::json::to_json(text));

    // Encoded by an independent encoder.
    const std::string bytes = all_bytes(300) + "\x01\x02";
    // The payload has 300 times 256 plus 2 bytes, 76802 in all. That is two more than a multiple
    // of three, so the encoded text ends in one "=" and the padding is exercised too. -w0 is
    // needed because base64 otherwise wraps its lines, and the strict decoder refuses a newline.
    const auto encoded = run_local({"base64", "-w0"}, bytes);
    ASSERT_EQ(encoded.exit_code, 0);
    const fs::path uploaded = work_ / "blob.bin";
    r = call("upload_file_content",
             {{"remotePath", uploaded.string()}, {"base64Data", encoded.out}});
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(*r, R"("File uploaded successfully.")");
    EXPECT_EQ(read_file(uploaded), bytes);

    // An empty payload empties the file.
    r = call("upload_file_content", {{"remotePath", uploaded.string()}, {"base64Data", ""}});
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(read_file(uploaded), "");
}

TEST_F(FileCommands, SavesKeepModeOwnerAndLinks) {
    const fs::path moded = make_file(work_ / "moded", "old");
    fs::permissions(moded, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read,
                    fs::perm_options::replace);
    // The mode 0640 differs from what a new file would get under the usual umask. A save that
    // replaced the file without carrying the mode over would therefore be noticed.
    auto r = call("save_file_content", {{"filePath", moded.string()}, {"content", "new"}});
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(read_file(moded), "new");
    EXPECT_EQ(fs::status(moded).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

    // Through a link: the file it points to gets the text, the link stays a link.
    fs::create_directory(work_ / "other");
    make_file(work_ / "other" / "target", "old");
    // Both link targets are relative, so they count from the directory of the link and not from
    // where the remote command runs. "dangling" points to a file that does not exist yet, and the
    // save has to create it there without turning the link into a file.
    fs::create_symlink("other/target", work_ / "lnk");
    fs::create_symlink("other/created", work_ / "dangling");
    give_away(work_);
    for (const char* link : {"lnk", "dangling"}) {
        r = call("save_file_content",
                 {{"filePath", (work_ / link).string()}, {"content", "via link"}});
        ASSERT_TRUE(r.ok()) << link << ": " << r.error().message;
        EXPECT_TRUE(fs::is_symlink(work_ / link)) << link;
    }
    EXPECT_EQ(read_file(work_ / "other" / "target"), "via link");
    EXPECT_EQ(read_file(work_ / "other" / "created"), "via link");
    // A new file gets the mode any new file gets there, not the temporary file's 0600.
    expect_done(action("touch", (work_ / "other" / "touched").string()));
    EXPECT_EQ(fs::status(work_ / "other" / "created").permissions(),
              fs::status(work_ / "other" / "touched").permissions());

    // Saved by root, the user's file stays the user's.
    auto root = SshdFixture::get().server(SshUser::Root);
    app_.save_server(root);
    // Root may write anywhere, so a replaced file would silently become root's and lock the user
    // out. The owner, the group and the mode are all compared with what they were; the mask 07777
    // removes the file type from st_mode.
    r = call("save_file_content",
             {{"serverId", root.id}, {"filePath", moded.string()}, {"content", "by root"}});
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(read_file(moded), "by root");
    struct stat st {};
    ASSERT_EQ(::stat(moded.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, uid_);
    EXPECT_EQ(st.st_gid, gid_);
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    // No temporary file is left anywhere.
    std::set<std::string> present;
    for (const auto& e : fs::recursive_directory_iterator(work_)) {
        present.insert(e.path().lexically_relative(work_).string());
    }
    EXPECT_EQ(present, (std::set<std::string>{"moded", "other", "other/target", "other/created",
                                              "other/touched", "lnk", "dangling"}));
}

TEST_F(FileCommands, AFailedSaveLeavesTheFileAndGivesTheReason) {
    const fs::path readonly = make_file(work_ / "read only", "kept");
    // The user owns the directory, so renaming a new file over this one would be permitted in
    // spite of its mode 0400. The expected "Permission denied" therefore means that a save has to
    // respect the mode of the file it replaces.
    fs::permissions(readonly, fs::perms::owner_read, fs::perm_options::replace);
    // More than a pipe holds: a remote side that stopped reading would break the pipe.
    std::string big, big64;
    // This makes 1,050,000 bytes of "b", and "YmJi" is the Base64 text of "bbb", so both commands
    // deliver the same content. By default a Linux pipe holds 64 KiB. If the remote side quit
    // early, the writer could meet a broken pipe and hide the real reason behind that error.
    for (int i = 0; i < 350000; ++i) {
        big += "bbb";
        big64 += "YmJi";
    }
    struct Case {
        std::string path;
        const char* reason;
    };
    const Case cases[] = {
        {(work_ / "no dir" / "x").string(), "No such file or directory"},
        {work_.string(), "Is a directory"},
        {readonly.string(), "Permission denied"},
    };
    for (const auto& c : cases) {
        for (const bool upload : {false, true}) {
            auto r = upload ? call("upload_file_content",
                                   {{"remotePath", c.path}, {"base64Data", big64}})
                            : call("save_file_content", {{"filePath", c.path}, {"content", big}});
            ASSERT_FALSE(r.ok()) << c.path;
            // In the words of the action: a save from the editor is no upload to the user.
            EXPECT_TRUE(r.error().message.starts_with(upload ? "Upload failed: "
                                                             : "Save failed: "))
                << r.error().message;
            EXPECT_NE(r.error().message.find(c.reason), std::string::npos)
                << c.path << ": " << r.error().message;
        }
    }
    EXPECT_EQ(read_file(readonly), "kept");
    // The one entry is "read only" itself. A second one would be a temporary file left behind by
    // one of the refused saves.
    EXPECT_EQ(std::distance(fs::directory_iterator(work_), fs::directory_iterator()), 1);
}

TEST_F(FileCommands, ListingAMissingDirectorySaysOnlyWhy) {
    // What the Files tab shows: the remote's reason, without the login shell's "bash: line 1: cd:".
    const std::string missing = (work_ / "gone away").string();
    auto r = call("list_directory", {{"dirPath", missing}});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message,
              "Failed to list directory: " + missing + ": No such file or directory\n");
}

// sha256sum prints the digest first and then the name of its input, so the first 64 characters are
// the digest. It uses an independent program, which keeps the expected value apart from the code
// under test.
std::string sha256_of(std::string_view bytes) {
    const auto r = run_local({"sha256sum"}, bytes);
    EXPECT_EQ(r.exit_code, 0);
    return r.out.substr(0, 64);
}

TEST_F(FileCommands, ASaveWithTheOpenedHashNeverOverwritesALaterChange) {
    const fs::path file = make_file(work_ / "edited.txt", "opened\n");
    const std::string opened = sha256_of("opened\n");
    // Without a hash the key is missing from the request, which stands for an intended overwrite.
    // An empty hash is not the same: it is sent, and it is refused as malformed.
    auto save = [&](const fs::path& p, std::string_view text, std::optional<std::string> hash) {
        nlohmann::json a = {{"filePath", p.string()}, {"content", text}};
        if (hash) a["expectedSha256"] = *hash;
        return call("save_file_content", a);
    };

    // Unchanged since it was opened: saved, and the next save expects what was written.
    auto r = save(file, "first edit\n", opened);
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(*r, R"("File saved successfully.")");
    EXPECT_EQ(read_file(file), "first edit\n");

    // Another process appended a line meanwhile: the save refuses and the file keeps that line.
    {
        // The enclosing block closes the stream, so the line is in the file before the save
        // compares it. The save that follows expects the hash of "first edit", the text the editor
        // itself wrote last, and that no longer matches.
        std::ofstream out(file, std::ios::app);
        out << "appended by cron\n";
    }
    r = save(file, "second edit\n", sha256_of("first edit\n"));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, vc::kFileChangedError);
    EXPECT_EQ(read_file(file), "first edit\nappended by cron\n");

    // "Overwrite" sends no expectation: the editor's text replaces the file.
    r = save(file, "second edit\n", std::nullopt);
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(read_file(file), "second edit\n");

    // Removed meanwhile: not created again behind the user's back.
    const fs::path removed = make_file(work_ / "removed.txt", "x");
    fs::remove(removed);
    // A file that is gone counts as changed and gives the same error as different content.
    // Treating it as a new file would bring back something that another person had deleted on
    // purpose.
    r = save(removed, "y", sha256_of("x"));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, vc::kFileChangedError);
    EXPECT_FALSE(fs::exists(removed));

    // Through a link the file it points to is compared.
    fs::create_directory(work_ / "real");
    make_file(work_ / "real" / "target", "linked\n");
    fs::create_symlink("real/target", work_ / "lnk");
    give_away(work_);
    r = save(work_ / "lnk", "via link\n", sha256_of("linked\n"));
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(read_file(work_ / "real" / "target"), "via link\n");
    // Repeats the hash that was right one save earlier. The file now holds "via link", so the old
    // hash no longer fits, which shows that after a save the expectation has to move on to the
    // text just written, through a link as well.
    r = save(work_ / "lnk", "again\n", sha256_of("linked\n"));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, vc::kFileChangedError);
    EXPECT_TRUE(fs::is_symlink(work_ / "lnk"));

    // A malformed expectation is refused before anything is sent.
    for (const char* bad :
         {"", "abc", "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855"}) {
        r = save(file, "never", std::string(bad));
        ASSERT_FALSE(r.ok()) << bad;
        EXPECT_EQ(r.error().message, vc::kBadExpectedHashError) << bad;
    }
    EXPECT_EQ(read_file(file), "second edit\n");

    // Refused saves leave no temporary file behind.
    std::set<std::string> present;
    for (const auto& e : fs::recursive_directory_iterator(work_)) {
        present.insert(e.path().lexically_relative(work_).string());
    }
    EXPECT_EQ(present, (std::set<std::string>{"edited.txt", "real", "real/target", "lnk"}));
}

TEST_F(FileCommands, AFullDiskKeepsTheOriginal) {
    const fs::path full = work_ / "full";
    fs::create_directory(full);
    const auto mounted = run_local(
        {"mount", "-t", "tmpfs", "-o",
         "size=64k,mode=0755,uid=" + std::to_string(uid_) + ",gid=" + std::to_string(gid_), "tmpfs",
         full.string()});
    if (mounted.exit_code != 0) {
        GTEST_SKIP() << "this machine refuses to mount a 64 KiB tmpfs (needs root with "
                        "CAP_SYS_ADMIN): "
                     << mounted.err;
    }
    mounts_.push_back(full);
    // The sizes are chosen against the 65536 bytes of the file system. The original takes 40000
    // and the replacement 13334 times 3, 40002, so either one fits alone but not both. Overwriting
    // in place would succeed here, and the expected failure shows that the new text is written
    // beside the old file first.
    const std::string original(40000, 'o');
    const fs::path file = make_file(full / "file", original);
    std::string replacement, replacement64;
    for (int i = 0; i < 13334; ++i) {
        replacement += "nnn";
        replacement64 += "bm5u";
    }

    for (const bool upload : {false, true}) {
        auto r = upload ? call("upload_file_content",
                               {{"remotePath", file.string()}, {"base64Data", replacement64}})
                        : call("save_file_content",
                               {{"filePath", file.string()}, {"content", replacement}});
        ASSERT_FALSE(r.ok());
        EXPECT_NE(r.error().message.find("No space left on device"), std::string::npos)
            << r.error().message;
        EXPECT_EQ(read_file(file), original);
        // A single entry means that the unfinished copy was deleted. If it had stayed, it would
        // occupy the free space, and the small save at the end would fail too.
        EXPECT_EQ(std::distance(fs::directory_iterator(full), fs::directory_iterator()), 1);
    }
    // The failed attempts gave their space back: a small save still fits.
    auto r = call("save_file_content", {{"filePath", file.string()}, {"content", "small"}});
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(read_file(file), "small");
}

TEST_F(FileCommands, AnUploadCutShortReplacesNothing) {
    // What the remote side sees when the connection drops part-way: the input ends early.
    const fs::path file = make_file(work_ / "file", "original");
    auto r = vc::test::run_async(vc::SshExecutor::exec_command(
        server_, vc::replace_file_command(file.string(), 100), std::nullopt));
    ASSERT_TRUE(r.ok()) << r.error().message;
    // The command announces 100 bytes and gets none. The exec call itself succeeds, because the
    // command did run; the failure is found in the exit code and on standard error. The byte count
    // in the command is what lets the remote side tell a short input from a complete one.
    EXPECT_NE(r->exit_code, 0);
    EXPECT_NE(r->stderr.find("0 of 100 bytes"), std::string::npos) << r->stderr;
    EXPECT_EQ(read_file(file), "original");
    EXPECT_EQ(std::distance(fs::directory_iterator(work_), fs::directory_iterator()), 1);
}

TEST_F(FileCommands, InvalidUploadPayloadWritesNothing) {
    const fs::path target = make_file(work_ / "keep", "old");
    struct Case {
        const char* payload;
        const char* reason;
    };
    // All four payloads begin with "QUJD", which is valid and decodes to "ABC", so a decoder that
    // wrote as it went would already have changed the file. In "QUJDRB==" the B has the value 1,
    // and its low four bits must be zero when one byte is left, so it is refused with its
    // character code 66.
    for (const Case& c :
         {Case{"QUJD\n", "Invalid symbol 10, offset 4."}, Case{"QUJDRA", "Invalid padding"},
          Case{"QUJDR", "Invalid input length: 5"},
          Case{"QUJDRB==", "Invalid last symbol 66, offset 5."}}) {
        auto r = call("upload_file_content",
                      {{"remotePath", target.string()}, {"base64Data", c.payload}});
        ASSERT_FALSE(r.ok()) << c.payload;
        EXPECT_EQ(r.error().message, std::string("Invalid base64 upload payload: ") + c.reason);
    }
    EXPECT_EQ(read_file(target), "old");

    // The server is looked up before the payload.
    auto r =
        call("upload_file_content",
             {{"serverId", "nope"}, {"remotePath", target.string()}, {"base64Data", "QUJD\n"}});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, "Server not found");

    // Here the payload is valid and the directory is missing, so the error must carry the prefix
    // of a failed upload and not that of a bad payload.
    r = call("upload_file_content",
             {{"remotePath", (work_ / "no dir" / "x").string()}, {"base64Data", "QUJD"}});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message.rfind("Upload failed: ", 0), 0u) << r.error().message;
}

TEST_F(FileCommands, EveryFileAction) {
    const std::string base = work_.string();
    // Neither "-a" nor "b c" exists yet, so mkdir has to create the parents as well. The names
    // with dashes and blanks go through all the following steps, and each step needs the result of
    // the one before it.
    expect_done(action("mkdir", base + "/-a/b c"));
    EXPECT_TRUE(fs::is_directory(work_ / "-a" / "b c"));
    expect_done(action("touch", base + "/-a/b c/-f"));
    EXPECT_TRUE(fs::is_regular_file(work_ / "-a" / "b c" / "-f"));
    expect_done(action("rename", base + "/-a/b c/-f", base + "/-a/b c/-g"));
    EXPECT_TRUE(fs::exists(work_ / "-a" / "b c" / "-g"));
    expect_done(action("move", base + "/-a/b c/-g", base + "/-moved"));
    EXPECT_TRUE(fs::exists(work_ / "-moved"));
    expect_done(action("copy", base + "/-a", base + "/-copy"));
    EXPECT_TRUE(fs::is_directory(work_ / "-copy" / "b c"));
    expect_done(action("delete", base + "/-copy"));
    EXPECT_FALSE(fs::exists(work_ / "-copy"));
    // rm -f would be quiet about it: a delete that found nothing is no success.
    auto missing = action("delete", base + "/never-there");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message,
              "File operation failed: " + base + "/never-there: No such file or directory\n");

    // Failures carry the program's own message.
    auto r = action("mkdir", base + "/-moved/under-a-file");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message.rfind("File operation failed: mkdir: ", 0), 0u)
        << r.error().message;
    // An empty destination passes the argument check and reaches mv, which refuses it in its own
    // words. This is the remote half of the rule that an empty string still counts as a
    // destination.
    r = action("move", base + "/-moved", "");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message.rfind("File operation failed: mv: ", 0), 0u) << r.error().message;

    // Checked only after the server was found.
    r = action("Delete", base + "/-a");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, "Unsupported file action: Delete");
    EXPECT_TRUE(fs::exists(work_ / "-a"));
    r = call("file_action", {{"serverId", "nope"}, {"action", "Delete"}, {"path", base}});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, "Server not found");
    // An explicit null is the same as leaving the destination out, so the answer is the
    // missing-destination error. The request takes the long way through call because the action
    // helper has no means to send a null.
    r = call("file_action", {{"action", "copy"}, {"path", base}, {"dest", nullptr}});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, "Destination path required for copy");
}

TEST_F(FileCommands, ArchiveAndExtractADashedDirectory) {
    const fs::path dir = work_ / "-dir";
    fs::create_directory(dir);
    write_file(dir / "a b.txt", "hello");
    fs::create_directory(dir / "-sub");
    write_file(dir / "-sub" / "c", "deep");
    give_away(dir);

    // Without a destination the archive lands beside the directory, holding it by its name.
    expect_done(action("archive", dir.string()));
    const fs::path tgz = work_ / "-dir.tar.gz";
    ASSERT_TRUE(fs::exists(tgz));
    const auto members = run_local({"tar", "-tzf", tgz.string()});
    ASSERT_EQ(members.exit_code, 0) << members.err;
    std::istringstream lines(members.out);
    // tar stores members in the order in which the directory yields them, which is not fixed, so
    // the names are compared as a set. The expected names start at "-dir/", with no leading path,
    // and so the archive can be unpacked in any place.
    std::set<std::string> names;
    for (std::string l; std::getline(lines, l);) names.insert(l);
    EXPECT_EQ(names, (std::set<std::string>{"-dir/", "-dir/a b.txt", "-dir/-sub/", "-dir/-sub/c"}));

    fs::remove_all(dir);
    expect_done(action("extract", tgz.string()));
    EXPECT_EQ(read_file(dir / "a b.txt"), "hello");
    EXPECT_EQ(read_file(dir / "-sub" / "c"), "deep");

    // With a destination; an upper-case ".ZIP" is a tar archive all the same.
    expect_done(action("archive", dir.string(), (work_ / "-named.ZIP").string()));
    fs::remove_all(dir);
    // The choice between unzip and tar depends on the exact ending ".zip". The upper-case name
    // takes the tar path both when it is packed and when it is extracted, and the pair therefore
    // works together.
    expect_done(action("extract", (work_ / "-named.ZIP").string()));
    EXPECT_EQ(read_file(dir / "-sub" / "c"), "deep");

    // ".zip" goes to unzip.
    const auto zipped =
        run_local({"sh", "-c", "cd \"$1\" && zip -qr ./-dir.zip ./-dir", "sh", work_.string()});
    ASSERT_EQ(zipped.exit_code, 0) << zipped.err;
    give_away(work_ / "-dir.zip");
    fs::remove_all(dir);
    expect_done(action("extract", (work_ / "-dir.zip").string()));
    EXPECT_EQ(read_file(dir / "a b.txt"), "hello");

    // A broken archive fails with tar's words.
    make_file(work_ / "broken.tar.gz", "not gzip");
    auto r = action("extract", (work_ / "broken.tar.gz").string());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message.rfind("File operation failed: ", 0), 0u);
    EXPECT_NE(r.error().message.find("gzip"), std::string::npos) << r.error().message;
}

TEST_F(FileCommands, ZipNamesWithWildcardsExtractOnlyThatArchive) {
    // Each archive holds one file named after it; unzip given "x?.zip" as a pattern would
    // extract x1.zip and xy.zip too, and "k[1].zip" would mean k1.zip only.
    const fs::path dir = work_ / "zips [*]";
    fs::create_directory(dir);
    const std::vector<std::string> names = {"x?", "xy", "x1",    "k[1]", "k1",
                                            "a*", "ab", "b\\c?", "b\\cx"};
    // The name is handed to the shell as $2 and the directory as $1, so the wildcards and
    // backslashes in it are not interpreted by the script. For "x?" this builds x?.zip with the
    // single member "in x?". The work happens in src, which is removed again before the next name.
    for (const auto& n : names) {
        const auto made = run_local({"sh", "-c",
                                     "mkdir \"$1/src\" && cd \"$1/src\" && printf %s \"$2\" > "
                                     "\"in $2\" && zip -q \"../$2.zip\" \"in $2\" && cd .. && "
                                     "rm -r src",
                                     "sh", dir.string(), n});
        ASSERT_EQ(made.exit_code, 0) << n << ": " << made.err;
    }
    give_away(dir);
    // The extracted files are recognised by "in " at the start and deleted at once, so every round
    // begins without leftovers from the last. For "x?" the set must be "in x?" alone; had the name
    // served as a pattern, "in xy" and "in x1" would be there too.
    for (const auto& n : names) {
        expect_done(action("extract", (dir / (n + ".zip")).string()));
        std::set<std::string> extracted;
        for (const auto& e : fs::directory_iterator(dir)) {
            if (e.path().filename().string().starts_with("in ")) {
                extracted.insert(e.path().filename());
                fs::remove(e.path());
            }
        }
        EXPECT_EQ(extracted, std::set<std::string>{"in " + n}) << n;
    }
}

TEST_F(FileCommands, RelativeDashedPathsInTheHomeDirectory) {
    const fs::path dir = in_home("-vc_arch");
    in_home("-vc_arch.tar.gz");
    in_home("-vc_arch.zip");
    fs::create_directory(dir);
    write_file(dir / "f", "rel");
    give_away(dir);
    // From here the commands get the bare name, which starts with a dash and is relative to the
    // home directory. It thus needs protection in the path of the archive and in the name of its
    // member, for tar and for unzip.
    const std::string rel = dir.filename().string();

    expect_done(action("archive", rel));
    ASSERT_TRUE(fs::exists(dir.string() + ".tar.gz"));
    fs::remove_all(dir);
    expect_done(action("extract", rel + ".tar.gz"));
    EXPECT_EQ(read_file(dir / "f"), "rel");

    const auto zipped =
        run_local({"sh", "-c", "cd \"$1\" && zip -qr \"./$2.zip\" \"./$2\"", "sh", home_, rel});
    ASSERT_EQ(zipped.exit_code, 0) << zipped.err;
    give_away(dir.string() + ".zip");
    fs::remove_all(dir);
    expect_done(action("extract", rel + ".zip"));
    EXPECT_EQ(read_file(dir / "f"), "rel");
}

TEST_F(FileCommands, ShellCharactersInPathsRunNothing) {
    // Remote commands run in the home directory, so that is where a stray touch would land.
    const fs::path marker = in_home("vc_pwned");
    const std::string m = marker.filename().string();
    const std::string evil =
        work_.string() + "/q'x\"$(touch " + m + ")`touch " + m + "`; touch " + m + " ; \nline";
    auto r = call("save_file_content", {{"filePath", evil}, {"content", "v"}});
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(read_file(evil), "v");
    r = call("read_file_content", {{"filePath", evil}});
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(*r, R"("v")");
    // The copy must come before the delete, since it shows afterwards that only the one file went.
    // The marker is checked at the end, so one check covers the save, the read and all the
    // actions: any of them that ran a part of the name would have created it.
    expect_done(action("copy", evil, evil + " copy"));
    expect_done(action("archive", evil));
    EXPECT_TRUE(fs::exists(evil + ".tar.gz"));
    expect_done(action("delete", evil));
    EXPECT_FALSE(fs::exists(evil));
    EXPECT_TRUE(fs::exists(evil + " copy"));
    EXPECT_FALSE(fs::exists(marker));
}

TEST_F(FileCommands, BusyBoxToolsListReadAndSaveAsGnuToolsDo) {
    // The same directory seen from an account whose ls, stat, chmod ... are BusyBox's.
    auto busybox = SshdFixture::get().server(SshUser::BusyboxTools);
    app_.save_server(busybox);
    const fs::path dir = work_ / "shared dir";
    fs::create_directory(dir);
    write_file(dir / "two  words", "12345");
    write_file(dir / "ends in newline\n", "nl");
    write_file(dir / "-dash", "");
    write_file(dir / "bad-\xff\xfe-utf8", "b");
    write_file(dir / ".hidden", "h");
    fs::create_directory(dir / "sub dir");
    fs::create_symlink("two  words", dir / "link");
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0644), 0);
    give_away(dir);

    const auto by_name = [](const std::vector<nlohmann::json>& entries) {
        std::map<std::string, nlohmann::json> m;
        for (const auto& e : entries) m[e["name"].get<std::string>()] = e;
        return m;
    };
    // The GNU listing of the same directory is the reference, and the BusyBox answer must equal it
    // in all fields, down to the size of the directory and the times. Both accounts look at
    // identical files, so a difference can come only from the tools or the parsers.
    const auto gnu = by_name(list(dir.string()));
    auto r = call("list_directory", {{"serverId", busybox.id}, {"dirPath", dir.string()}});
    ASSERT_TRUE(r.ok()) << r.error().message;
    const auto bb = by_name(nlohmann::json::parse(*r).get<std::vector<nlohmann::json>>());
    ASSERT_EQ(gnu.size(), 8u);
    EXPECT_EQ(bb, gnu);  // every field of every entry
    // The bytes FF and FE are each replaced by U+FFFD, three bytes apiece, so two wrong bytes
    // remain two characters. The flag tells the user that the name shown is not the real one.
    EXPECT_EQ(bb.at("bad-\xEF\xBF\xBD\xEF\xBF\xBD-utf8")["name_is_utf8"], false);

    // The home directory, as "~" paths.
    r = call("list_directory", {{"serverId", busybox.id}, {"dirPath", ""}});
    ASSERT_TRUE(r.ok()) << r.error().message;
    for (const auto& e : nlohmann::json::parse(*r)) {
        EXPECT_TRUE(e["path"].get<std::string>().starts_with("~/")) << e;
    }

    // Failures read as they do with GNU ls.
    for (const fs::path& bad : {work_ / "missing", dir / "two  words"}) {
        const auto a = call("list_directory", {{"dirPath", bad.string()}});
        const auto b =
            call("list_directory", {{"serverId", busybox.id}, {"dirPath", bad.string()}});
        ASSERT_FALSE(a.ok()) << bad;
        ASSERT_FALSE(b.ok()) << bad;
        EXPECT_TRUE(b.error().message.starts_with("Failed to list directory: "))
            << b.error().message;
        // The error has to name the directory asked for. The remaining words may differ between
        // the two sets of tools, so they are not compared with the GNU answer.
        EXPECT_NE(b.error().message.find(bad.string()), std::string::npos) << b.error().message;
    }

    // Reading gives the same bytes; saving over a file keeps its mode.
    for (const char* name : {"two  words", "ends in newline\n", "-dash"}) {
        const auto a = call("read_file_content", {{"filePath", (dir / name).string()}});
        const auto b = call("read_file_content",
                            {{"serverId", busybox.id}, {"filePath", (dir / name).string()}});
        ASSERT_TRUE(a.ok() && b.ok()) << name;
        EXPECT_EQ(*b, *a) << name;
    }
    const passwd* pw = ::getpwnam(SshdFixture::username(SshUser::BusyboxTools).c_str());
    ASSERT_NE(pw, nullptr);
    // work_ belongs to the other account, so the BusyBox user could not create a temporary file
    // there. It gets a directory of its own, with the file inside, before it saves anything.
    const fs::path own = work_ / "busybox own";
    fs::create_directory(own);
    write_file(own / "moded", "old");
    for (const fs::path& p : {own, own / "moded"})
        ASSERT_EQ(::chown(p.c_str(), pw->pw_uid, pw->pw_gid), 0);
    ASSERT_EQ(::chmod((own / "moded").c_str(), 0640), 0);
    r = call(
        "save_file_content",
        {{"serverId", busybox.id}, {"filePath", (own / "moded").string()}, {"content", "new"}});
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(read_file(own / "moded"), "new");
    struct stat st {};
    ASSERT_EQ(::stat((own / "moded").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // Through a link, the file it points to gets the text.
    fs::create_symlink("moded", own / "link");
    ASSERT_EQ(::lchown((own / "link").c_str(), pw->pw_uid, pw->pw_gid), 0);
    r = call(
        "save_file_content",
        {{"serverId", busybox.id}, {"filePath", (own / "link").string()}, {"content", "linked"}});
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_TRUE(fs::is_symlink(own / "link"));
    EXPECT_EQ(read_file(own / "moded"), "linked");
    ASSERT_EQ(::stat((own / "moded").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // The two entries are "moded" and "link". Anything more would be a temporary file that one of
    // the two saves had left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(own), fs::directory_iterator()), 2);
}

TEST_F(FileCommands, OnlyRegularFilesOpenInTheEditor) {
    // head would wait on a pipe until the console gave up; the others hold no text to edit.
    const fs::path fifo = work_ / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    const fs::path socket_path = work_ / "sock";
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socket_path.c_str());
    // Binding is what creates the socket file, and closing the descriptor afterwards leaves the
    // file in place. The path must fit into sun_path with its closing null, which the short
    // directory name under /tmp ensures.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
    give_away(work_);
    fs::create_symlink(fifo, work_ / "link to pipe");
    struct Case {
        std::string path;
        std::string kind;
    };
    const Case cases[] = {
        {fifo.string(), "a named pipe (FIFO)"},
        {(work_ / "link to pipe").string(), "a named pipe (FIFO)"},
        {socket_path.string(), "a socket"},
        {"/dev/null", "a device"},
        {"/dev/zero", "a device"},
    };
    // The kind is judged after following links, so the link to the pipe gives the same answer as
    // the pipe. The check has to come before the read: nobody writes to this pipe, so opening it
    // for reading would block, and /dev/zero has no end.
    for (const auto& c : cases) {
        const auto r = call("read_file_content", {{"filePath", c.path}});
        ASSERT_FALSE(r.ok()) << c.path;
        EXPECT_EQ(r.error().message, "Failed to read file: " + c.kind + ", not a regular file\n")
            << c.path;
    }
    // A link to a regular file is that file.
    make_file(work_ / "plain", "text");
    fs::create_symlink("plain", work_ / "link to plain");
    const auto r = call("read_file_content", {{"filePath", (work_ / "link to plain").string()}});
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(*r, R"("text")");
}

TEST_F(FileCommands, NamesThatAreNotUtf8ReachOnlyTheirOwnFile) {
    // twin-\xff.txt decodes to the valid name of its twin; bad-\xff\xfe-utf8 to no file at all.
    const std::string invalid_twin = "twin-\xff.txt";
    const std::string valid_twin = "twin-\xEF\xBF\xBD.txt";
    make_file(work_ / invalid_twin, "invalid twin");
    make_file(work_ / valid_twin, "valid twin");
    make_file(work_ / "bad-\xff\xfe-utf8", "bad");

    const auto entries = list(work_.string());
    ASSERT_EQ(entries.size(), 3u);
    std::map<std::string, int> flagged;  // decoded name -> entries with a name not UTF-8
    for (const auto& e : entries) {
        EXPECT_EQ(e["path"], work_.string() + "/" + e["name"].get<std::string>()) << e;
        // Two different files share the decoded name of the twins, so this counts the marked
        // entries for each name. The expected 1 for the twin means that one of the pair is marked
        // and the other is not; 2 would mark the valid file too.
        flagged[e["name"].get<std::string>()] += e.value("name_is_utf8", true) ? 0 : 1;
        // The size identifies the files, since their names can look alike: "valid twin" has 10
        // bytes, "invalid twin" 12 and "bad" 3. The key is present for a damaged name and missing
        // for a good one, so a reader must take its absence as true.
        EXPECT_EQ(e.contains("name_is_utf8"), e["size"] != 10) << e;  // only the valid twin
    }
    EXPECT_EQ(flagged, (std::map<std::string, int>{{valid_twin, 1},
                                                   {"bad-\xEF\xBF\xBD\xEF\xBF\xBD-utf8", 1}}));

    // The decoded path names the valid twin, and only it.
    const std::string twin_path = work_.string() + "/" + valid_twin;
    auto r = call("read_file_content", {{"filePath", twin_path}});
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(*r, R"("valid twin")");
    expect_done(action("delete", twin_path));
    EXPECT_FALSE(fs::exists(work_ / valid_twin));
    EXPECT_EQ(read_file(work_ / invalid_twin), "invalid twin");

    // With no twin, the decoded path names nothing: every action says so, none succeeds.
    const std::string lossy = work_.string() + "/bad-\xEF\xBF\xBD\xEF\xBF\xBD-utf8";
    // For these files a lossy name must end in an error, since a quiet success would make the user
    // believe that the file was deleted or copied. Delete is the sharp case, because rm -f reports
    // nothing about a missing file.
    for (const auto& [act, dest] : {std::pair{"delete", std::optional<std::string>()},
                                    std::pair{"rename", std::optional(work_.string() + "/r")},
                                    std::pair{"copy", std::optional(work_.string() + "/c")},
                                    std::pair{"archive", std::optional<std::string>()}}) {
        r = action(act, lossy, dest);
        ASSERT_FALSE(r.ok()) << act;
        EXPECT_NE(r.error().message.find("No such file"), std::string::npos)
            << act << ": " << r.error().message;
    }
    r = call("read_file_content", {{"filePath", lossy}});
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(read_file(work_ / "bad-\xff\xfe-utf8"), "bad");
    EXPECT_FALSE(fs::exists(work_ / "r"));
    EXPECT_FALSE(fs::exists(work_ / "c"));
}

TEST_F(FileCommands, AnUploadNotAskedToReplaceLeavesWhatStandsThere) {
    make_file(work_ / "appeared", "theirs");
    fs::create_symlink("nowhere", work_ / "dangling");
    ASSERT_EQ(::mkfifo((work_ / "pipe").c_str(), 0644), 0);
    fs::create_directory(work_ / "dir");
    give_away(work_);
    const auto upload = [&](const std::string& name, nlohmann::json replace) {
        nlohmann::json a = {{"remotePath", (work_ / name).string()}, {"base64Data", "bWluZQ=="}};
        // A null stands for saying nothing: the key is then left out, and the command falls back
        // to replacing. "bWluZQ==" decodes to "mine", in contrast to the "theirs" that is already
        // in the file.
        if (!replace.is_null()) a["replace"] = replace;
        return call("upload_file_content", a);
    };
    // The four kinds are a file, a dangling link, a pipe and a directory. The link is the subtle
    // one: a test that follows it finds nothing and would take the name for free, and the upload
    // would then create "nowhere" or replace the link.
    for (const char* name : {"appeared", "dangling", "pipe", "dir"}) {
        const auto r = upload(name, false);
        ASSERT_FALSE(r.ok()) << name;
        EXPECT_EQ(r.error().message, "A file of that name already exists.") << name;
    }
    EXPECT_EQ(read_file(work_ / "appeared"), "theirs");
    EXPECT_TRUE(fs::is_symlink(work_ / "dangling"));
    EXPECT_FALSE(fs::exists(work_ / "nowhere"));

    // A free name is written; asked (or not saying), the file is replaced as before.
    auto r = upload("new", false);
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(read_file(work_ / "new"), "mine");
    EXPECT_EQ(fs::status(work_ / "new").permissions(),
              fs::status(work_ / "appeared").permissions());
    for (const auto& replace : {nlohmann::json(true), nlohmann::json()}) {
        // Puts the old content back before both rounds. Without it the second round would find
        // "mine" from the first and pass even if the upload had done nothing.
        make_file(work_ / "appeared", "theirs");
        r = upload("appeared", replace);
        ASSERT_TRUE(r.ok()) << r.error().message;
        EXPECT_EQ(read_file(work_ / "appeared"), "mine");
    }
    std::set<std::string> present;
    for (const auto& e : fs::directory_iterator(work_)) present.insert(e.path().filename());
    EXPECT_EQ(present, (std::set<std::string>{"appeared", "dangling", "pipe", "dir", "new"}));
}

TEST_F(FileCommands, UnreachableServer) {
    ClosedPort closed;
    // The copy gets its own id, so saving it does not overwrite the entry of the working server.
    // The ClosedPort object is declared before it and lives until the end of the test, because its
    // port has to stay the refusing one for all the calls.
    auto s = server_;
    s.id = server_.id + "-closed";
    s.port = closed.port();
    app_.save_server(s);
    const std::string refused = "ssh: connect to host 127.0.0.1 port " +
                                std::to_string(closed.port()) + ": Connection refused";
    struct Case {
        const char* command;
        nlohmann::json args;
        std::string prefix;
    };
    const Case cases[] = {
        {"list_directory", {{"dirPath", "/"}}, "SSH connection failed: " + refused},
        {"read_file_content", {{"filePath", "/etc/hostname"}}, "Failed to read file: " + refused},
        {"file_action",
         {{"action", "mkdir"}, {"path", "/tmp/x"}},
         "File operation failed: " + refused},
        {"save_file_content",
         {{"filePath", "/tmp/x"}, {"content", ""}},
         "Save failed: " + refused},
        {"upload_file_content",
         {{"remotePath", "/tmp/x"}, {"base64Data", ""}},
         "Upload failed: " + refused},
    };
    // Each command puts the same ssh reason behind its own opening words, and for the listing
    // these name the connection itself. The comparison covers the beginning of the message; for
    // the listing the whole text is checked once more below.
    for (const auto& c : cases) {
        auto a = c.args;
        a["serverId"] = s.id;
        auto r = app_.invoke(c.command, a);
        ASSERT_FALSE(r.ok()) << c.command;
        EXPECT_EQ(r.error().message.rfind(c.prefix, 0), 0u)
            << c.command << ": " << r.error().message;
    }
    auto r = app_.invoke("list_directory", nlohmann::json{{"serverId", s.id}, {"dirPath", "/"}});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, "SSH connection failed: " + refused);
}

// An account whose login shell runs no command logs in and ends: what it printed is the reason,
// in the words of the action, and where it printed nothing its status says what happened.
TEST_F(FileCommands, AnAccountThatRunsNoCommandSaysWhy) {
    const std::string password = "Vc-nologin-" + std::to_string(::getpid()) + "#9";
    const std::string user = SshdFixture::create_user(password);
    auto s = SshdFixture::get().server(SshUser::Password);
    s.username = user;
    app_.save_server(s);
    SshdFixture::store_password(s, password);
    // The destructor also runs when a failed ASSERT leaves the test early, so the account and its
    // stored password do not outlive it. It holds a reference to s, which is declared earlier and
    // therefore destroyed later, and it needs the user name from it.
    struct Cleanup {
        const vc::ServerConfig& s;
        ~Cleanup() {
            SshdFixture::forget_secrets(s);
            SshdFixture::delete_user(s.username);
        }
    } cleanup{s};
    struct Shell {
        const char* path;
        std::string reason;
    };
    const Shell shells[] = {
        {"/usr/sbin/nologin", "This account is currently not available."},
        {"/bin/false", "The server's login shell did not run the command (exit status 1)"},
    };
    const std::string target = (work_ / "never").string();
    for (const auto& shell : shells) {
        SCOPED_TRACE(shell.path);
        // The same account gets a different login shell in each round, so the login itself keeps
        // working and only the shell changes. nologin prints a sentence, which becomes the reason;
        // /bin/false prints nothing, so the exit status has to stand in for it.
        ASSERT_EQ(run_local({"usermod", "-s", shell.path, user}).exit_code, 0);
        const std::pair<const char*, nlohmann::json> cases[] = {
            {"upload_file_content", {{"remotePath", target}, {"base64Data", "aGk="}}},
            {"save_file_content", {{"filePath", target}, {"content", "hi"}}},
        };
        for (const auto& [command, args] : cases) {
            auto a = args;
            a["serverId"] = s.id;
            auto r = app_.invoke(command, a);
            ASSERT_FALSE(r.ok()) << command;
            const std::string phrase =
                std::string(command) == "save_file_content" ? "Save failed: " : "Upload failed: ";
            EXPECT_EQ(r.error().message, phrase + shell.reason) << command;
        }
        auto read = app_.invoke("read_file_content",
                                nlohmann::json{{"serverId", s.id}, {"filePath", "/etc/hostname"}});
        ASSERT_FALSE(read.ok());
        EXPECT_EQ(read.error().message, "Failed to read file: " + shell.reason);
        // The probe states the exit code in its own prefix, and it is 1 for both shells. With
        // /bin/false the message therefore mentions the status twice, once in the prefix and once
        // in the reason.
        auto probe = app_.invoke("get_system_info", nlohmann::json{{"serverId", s.id}});
        ASSERT_FALSE(probe.ok());
        EXPECT_EQ(probe.error().message, "SSH probe failed with exit code 1: " + shell.reason);
    }
    EXPECT_FALSE(fs::exists(target));
}

}  // namespace
