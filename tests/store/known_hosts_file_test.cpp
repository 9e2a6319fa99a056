// The console's own known-hosts file: OpenSSH's line format, one line per host and port, lines
// of other hosts and the user's comments kept, and host texts that would match other hosts
// refused.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "hostkeys/known_hosts_file.hpp"
#include "support/app_process.hpp"
#include "support/store_files.hpp"

namespace vc {
namespace {

namespace fs = std::filesystem;

// The two keys differ only so that a replaced key can be told from a kept one. They are passed
// around as plain text and compared as such.
constexpr const char* kKeyA = "AAAAC3NzaC1lZDI1NTE5AAAAIOMqqnkVzrm0SdG6UOoqKLsabgH5C9okWi0dh2l9GKJl";
constexpr const char* kKeyB = "AAAAC3NzaC1lZDI1NTE5AAAAIBv9Lk4C6FZVcD1MpBqj0hxVZp3fQ3l9yJ3Kx0W1m5nT";

// The host is lower-cased, and port 22 leaves it bare while any other port listed here gives
// brackets and a port. So fe80::1 stays as it is on 22 but becomes [fe80::1]:2200 on 2200, where
// the brackets keep the port apart from the address's own colons.
TEST(KnownHostsFileTest, HostPatternAsOpenSshNamesIt) {
    struct Case {
        std::string host;
        std::uint16_t port;
        std::string pattern;
    };
    for (const auto& c : std::vector<Case>{{"example.org", 22, "example.org"},
                                           {"Example.ORG", 22, "example.org"},
                                           {"127.0.0.1", 2222, "[127.0.0.1]:2222"},
                                           {"fe80::1", 22, "fe80::1"},
                                           {"fe80::1", 2200, "[fe80::1]:2200"}}) {
        EXPECT_EQ(KnownHostsFile::host_pattern(c.host, c.port), c.pattern) << c.host;
    }
}

TEST(KnownHostsFileTest, OnlyHostsThatNameThemselvesAlone) {
    // Percent signs, colons and underscores must pass, or scoped IPv6 addresses and common local
    // names would be refused.
    for (const char* ok : {"example.org", "10.0.0.7", "fe80::1%eth0", "db_1-a"}) {
        EXPECT_TRUE(KnownHostsFile::is_plain_host(ok)) << ok;
    }
    // Wildcards, negation, lists, brackets, markers, hashes, spaces: each would let the key
    // stand for other hosts or break the line.
    for (const char* bad : {"", "*", "*.example.org", "db?", "!evil", "a,b", "[h]:22", "@revoked",
                            "|1|abc", "h o", "h\tx", "h\nx", "#h"}) {
        EXPECT_FALSE(KnownHostsFile::is_plain_host(bad)) << bad;
    }
}

TEST(KnownHostsFileTest, AddReplacesOnlyItsHostAndPortAndRemoveKeepsTheRest) {
    test::TempDir dir;
    const fs::path path = fs::path(dir.sub("data")) / "known_hosts";
    const KnownHostsFile file(path);

    ASSERT_TRUE(file.add("h1", 22, "ssh-ed25519", kKeyA).ok());
    ASSERT_TRUE(file.add("h1", 2222, "ssh-ed25519", kKeyA).ok());
    {
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the next add reads the file.
        std::ofstream(path, std::ios::app) << "# kept by hand\n";
    }
    // H1 must find the line of h1. The old line is dropped and the new one goes to the end, so the
    // expected order is the 2222 line, the comment, then h1 with the second key.
    ASSERT_TRUE(file.add("H1", 22, "ssh-ed25519", kKeyB).ok());
    EXPECT_EQ(vc::test::file_bytes(path), "[h1]:2222 ssh-ed25519 " + std::string(kKeyA) +
                                   "\n# kept by hand\nh1 ssh-ed25519 " + kKeyB + "\n");
    EXPECT_TRUE(file.contains("h1", 22, "ssh-ed25519", kKeyB));
    EXPECT_FALSE(file.contains("h1", 22, "ssh-ed25519", kKeyA));
    EXPECT_TRUE(file.contains("h1", 2222, "ssh-ed25519", kKeyA));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    ASSERT_TRUE(file.remove("h1", 22).ok());
    // Removing a host that has no line succeeds and leaves the bytes unchanged.
    ASSERT_TRUE(file.remove("absent", 22).ok());
    EXPECT_EQ(vc::test::file_bytes(path), "[h1]:2222 ssh-ed25519 " + std::string(kKeyA) + "\n# kept by hand\n");
    // No stray temporary files beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(path.parent_path()), fs::directory_iterator{}), 1);

    // The refusal happens in add itself, so a caller need not ask is_plain_host first.
    EXPECT_EQ(file.add("*", 22, "ssh-ed25519", kKeyA).error().message, "Invalid SSH host.");
    // A file that does not exist has nothing to remove, and that counts as success.
    EXPECT_TRUE(KnownHostsFile(fs::path(dir.sub("none")) / "known_hosts").remove("h1", 22).ok());
}

}  // namespace
}  // namespace vc
