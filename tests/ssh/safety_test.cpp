/*
 * Feeds command lines to the destructive-command check and compares the whole answer: flag,
 * pattern label and explanation. One table holds commands that must be flagged, another those that
 * must not, and a third holds commands whose answer depends on the order of the rules. The
 * remaining tests fix the JSON form of the answer and the trimming of Unicode white space.
 */
#include "ssh/safety.hpp"

#include <string>

#include <gtest/gtest.h>

#include "util/unicode_space.hpp"

namespace vc {
namespace {

// These texts are compared in full with the checker's answer, so a change of wording there has to
// be made here as well.
constexpr const char* kRm =
    "This command will recursively delete root filesystem or home directory files.";
constexpr const char* kMkfs =
    "This command formats a disk partition and will permanently erase existing data.";
constexpr const char* kDd =
    "This command writes directly to a raw disk device and can destroy the partition table or "
    "filesystem.";
constexpr const char* kPower =
    "This command will immediately shut down or reboot the remote server.";
constexpr const char* kForkBomb =
    "This command spawns infinite background processes to freeze the operating system.";
constexpr const char* kChmod =
    "This command makes all files on the system globally writable, severely compromising system "
    "security.";

// The pattern is the label reported, which need not be the text typed: "rm -fr /etc" reports "rm
// -rf /", while a shutdown with options reports its own trimmed text.
struct Case {
    const char* command;
    const char* pattern;  // nullptr: not destructive
    const char* explanation;
};

TEST(TerminalSafetyChecker, DestructiveCommands) {
    // The rows fix how wide each rule is as well as its plain form. "mkfsanything" matches because
    // mkfs is a bare prefix, and a target under /dev/ counts even when it is /dev/null. The fork
    // bomb text is found in the middle of a line, behind echo or sudo.
    const Case cases[] = {
        {"rm -rf /", "rm -rf /", kRm},
        {"rm -rf /var/lib/postgresql", "rm -rf /", kRm},
        {"rm -fr /etc", "rm -rf /", kRm},
        {"rm -rf ~/projects/old", "rm -rf /", kRm},
        {"rm -rf /*", "rm -rf /", kRm},
        {"rm  -rf /", "rm -rf /", kRm},  // two spaces after rm
        {"rm -v -rf /tmp/x", "rm -rf /", kRm},
        {"rm ./a -rf ~", "rm -rf /", kRm},
        {"mkfs", "mkfs", kMkfs},
        {"mkfs.ext4 /dev/sdb1", "mkfs", kMkfs},
        {"mkfs -t xfs /dev/nvme0n1p2", "mkfs", kMkfs},
        {"mkfsanything", "mkfs", kMkfs},
        {"dd if=/dev/zero of=/dev/sda bs=1M", "dd of=/dev/*", kDd},
        {"dd if=image.iso of=/dev/null", "dd of=/dev/*", kDd},
        {"dd of=/dev/", "dd of=/dev/*", kDd},
        {"reboot", "reboot", kPower},
        {"  reboot \t", "reboot", kPower},
        {"\xe3\x80\x80reboot\xc2\xa0", "reboot", kPower},  // Unicode white space trimmed
        {"init 0", "init 0", kPower},
        {"init 6", "init 6", kPower},
        {"halt", "halt", kPower},
        {"poweroff", "poweroff", kPower},
        {"shutdown", "shutdown", kPower},
        {"shutdown -h now", "shutdown -h now", kPower},
        {"  shutdown -r +5  'maintenance'  ", "shutdown -r +5  'maintenance'", kPower},
        {":(){ :|:& };:", "fork bomb", kForkBomb},
        {"echo ':(){ :|:& };:' > bomb.sh", "fork bomb", kForkBomb},
        {"sudo :(){ :|:& };:", "fork bomb", kForkBomb},
        {"chmod -R 777 /", "chmod -R 777 /", kChmod},
        {"chmod -R 777 /var/www", "chmod -R 777 /", kChmod},
        {"chmod 777 -R /srv", "chmod -R 777 /", kChmod},
    };
    for (const auto& c : cases) {
        // The assertion sits in a loop, so its line number alone would not tell which row failed.
        SCOPED_TRACE(c.command);
        CommandSafetyCheck got = TerminalSafetyChecker::check_command(c.command);
        EXPECT_EQ(got, (CommandSafetyCheck{true, c.pattern, c.explanation}));
    }
}

TEST(TerminalSafetyChecker, HarmlessCommands) {
    // The rows mark where matching stops. Case matters, and a leading sudo hides the rm, mkfs, dd,
    // reboot and chmod rules. reboot, halt and poweroff match only as the whole trimmed text, so
    // "reboot now" is not flagged.
    const char* cases[] = {
        "",
        "   \t\r\n",
        "ls -la /",
        "rm -rf build",  // relative path
        "rm -rf ./tmp",
        "rm -r -f /",  // separate option letters
        "rm -Rf /",
        "rm",
        "rm-rf /",
        "sudo rm -rf /",  // the rule's text must come first
        "RM -RF /",
        "  sudo mkfs.ext4 /dev/sdb1",
        "MKFS.ext4 /dev/sdb1",
        "dd if=/dev/sda of=backup.img",  // reads a device, writes a file
        "ddrescue of=/dev/sda",
        "sudo dd if=x of=/dev/sda",
        "reboot now",
        "Reboot",
        "sudo reboot",
        "init 3",
        "halt -p",
        "poweroff --force",
        "shutdownnow",
        "systemctl reboot",
        ":(){ :|:&};:",     // one blank short
        "chmod -R 0777 /",  // four-digit mode
        "chmod 755 -R /srv",
        "chmod -R 777 srv",
        "sudo chmod -R 777 /",
        "echo rm -rf /",
    };
    for (const char* c : cases) {
        SCOPED_TRACE(c);
        // A default-constructed check is the not-destructive answer, without pattern or
        // explanation.
        EXPECT_EQ(TerminalSafetyChecker::check_command(c), CommandSafetyCheck{});
    }
}

// Moving a rule in the checker would still flag most of these commands, but with another pattern
// and explanation. The order fixed here puts rm, mkfs and shutdown ahead of the fork bomb, and the
// fork bomb ahead of chmod.
TEST(TerminalSafetyChecker, FirstMatchingRuleDecides) {
    const Case cases[] = {
        // Both the rm and the fork bomb rule match: rm comes first.
        {"rm -rf / ; :(){ :|:& };:", "rm -rf /", kRm},
        // rm without its second condition falls through to later rules.
        {"rm x; :(){ :|:& };:", "fork bomb", kForkBomb},
        // dd without a device target falls through.
        {"dd if=a of=b :(){ :|:& };:", "fork bomb", kForkBomb},
        // A shutdown with options that also holds the fork bomb text: shutdown comes first.
        {"shutdown :(){ :|:& };:", "shutdown :(){ :|:& };:", kPower},
        // mkfs decides before the fork bomb and chmod rules.
        {"mkfs :(){ :|:& };:", "mkfs", kMkfs},
        // The fork bomb comes before chmod.
        {"chmod -R 777 / :(){ :|:& };:", "fork bomb", kForkBomb},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(TerminalSafetyChecker::check_command(c.command),
                  (CommandSafetyCheck{true, c.pattern, c.explanation}));
    }
}

TEST(TerminalSafetyChecker, JsonForm) {
    std::string out;
    TerminalSafetyChecker::check_command("ls").serialize(out);
    EXPECT_EQ(out, R"({"is_destructive":false,"pattern":null,"explanation":null})");
    out.clear();
    // With options, the reported pattern is the command itself, so the double quotes typed by the
    // user must come out escaped in the JSON.
    TerminalSafetyChecker::check_command("shutdown -h \"now\"").serialize(out);
    EXPECT_EQ(out, std::string(R"({"is_destructive":true,"pattern":"shutdown -h \"now\"",)") +
                       R"("explanation":")" + kPower + "\"}");
}

TEST(UnicodeSpace, TrimsWhiteSpaceCharactersOnly) {
    // The blank between x and y stays, since only the two ends are trimmed. A multi-byte white
    // space character has to go as a whole sequence, not byte by byte.
    EXPECT_EQ(trim_unicode_space("\t\n\v\f\r \xc2\x85\xc2\xa0\xe1\x9a\x80x y\xe2\x80\x80"
                                 "\xe2\x80\x8a\xe2\x80\xa8\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\x9f"
                                 "\xe3\x80\x80"),
              "x y");
    // Zero-width space (U+200B) and the byte-order mark are not White_Space.
    EXPECT_EQ(trim_unicode_space("\xe2\x80\x8bx\xef\xbb\xbf"), "\xe2\x80\x8bx\xef\xbb\xbf");
    // Broken UTF-8 is left alone.
    EXPECT_EQ(trim_unicode_space(" \xc2 "), "\xc2");
    EXPECT_EQ(trim_unicode_space(""), "");
}

}  // namespace
}  // namespace vc
