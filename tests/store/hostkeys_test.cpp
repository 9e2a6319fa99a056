// The host key store on its own connection to a migrated data.db.
#include "hostkeys/store.hpp"

#include <gtest/gtest.h>

#include "protocol/json_writer.hpp"
#include "protocol/time.hpp"
#include "store/db.hpp"
#include "store_test_util.hpp"

namespace vc {
namespace {

using Result_ = HostKeyVerificationResult;

// Opening the database comes before opening the store because the store does not create its own
// table; the failure test further down opens a store alone and finds no table. A fatal failure in
// SetUp makes GoogleTest skip the test body, so the tests can dereference store_ without checking
// it.
class KnownHostsTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto db = Database::open(path_);
        ASSERT_TRUE(db.ok()) << db.error().message;
        db_.emplace(std::move(*db));
        auto store = KnownHostsStore::open(path_);
        ASSERT_TRUE(store.ok()) << store.error().message;
        store_.emplace(std::move(*store));
    }

    KnownHostsStore& store() { return *store_; }

    // EXPECT is used because the ASSERT macros need a function returning void. A failed read
    // yields an empty vector, but the test is already marked failed by then, so a caller expecting
    // no entries cannot pass by accident.
    std::vector<KnownHostEntry> list() {
        auto entries = store().list_known_hosts();
        EXPECT_TRUE(entries.ok());
        return entries.ok() ? *entries : std::vector<KnownHostEntry>{};
    }

    // Declaration order matters: path_ is built from dir_, and destruction runs in reverse, so the
    // store and database go before the directory.
    store_test::TempDir dir_;
    std::string path_ = dir_.file("data.db");
    std::optional<Database> db_;
    std::optional<KnownHostsStore> store_;
};

TEST_F(KnownHostsTest, UnknownHostIsNewAndNothingIsStored) {
    auto r = store().verify_host_key("srv", 22, "ssh-ed25519", "SHA256:abc");
    ASSERT_TRUE(r.ok()) << r.error().message;
    // The extra parentheses keep the preprocessor from splitting the macro argument at the comma
    // inside the braces.
    EXPECT_EQ(*r, (Result_{Result_::NewHost{"ssh-ed25519", "SHA256:abc"}}));
    EXPECT_TRUE(list().empty());
}

TEST_F(KnownHostsTest, TrustThenVerifyIsTrustedAndMovesLastSeen) {
    ASSERT_TRUE(store().trust_host_key("srv", 22, "ssh-ed25519", "SHA256:F").ok());
    auto entries = list();
    ASSERT_EQ(entries.size(), 1U);
    // The first trust writes one timestamp into both fields.
    EXPECT_EQ(entries[0].first_seen, entries[0].last_seen);
    EXPECT_TRUE(entries[0].first_seen.ends_with("+00:00")) << entries[0].first_seen;

    // A different presented key type does not matter; the stored one stays.
    auto r = store().verify_host_key("srv", 22, "ssh-rsa", "SHA256:F");
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(r->is_trusted());
    entries = list();
    ASSERT_EQ(entries.size(), 1U);
    EXPECT_EQ(entries[0].key_type, "ssh-ed25519");
    auto first = parse_rfc3339(entries[0].first_seen);
    auto last = parse_rfc3339(entries[0].last_seen);
    ASSERT_TRUE(first.ok() && last.ok());
    // Equality is allowed because both calls can get the same clock reading.
    EXPECT_LE(*first, *last);
}

TEST_F(KnownHostsTest, RetrustReplacesKeyButKeepsFirstSeen) {
    ASSERT_TRUE(store().trust_host_key("srv", 22, "ssh-rsa", "SHA256:old").ok());
    // Plant an older first_seen so the upsert's choice is visible.
    {
        // The block closes this extra connection before the store writes again. The UPDATE needs
        // no WHERE because the table holds a single row.
        auto conn = sqlite::open_connection(path_);
        ASSERT_TRUE(conn.ok());
        ASSERT_TRUE(conn->exec("UPDATE known_hosts SET first_seen = '2020-01-01T00:00:00+00:00', "
                               "last_seen = '2020-01-01T00:00:00+00:00'")
                        .ok());
    }
    ASSERT_TRUE(store().trust_host_key("srv", 22, "ssh-ed25519", "SHA256:new").ok());
    auto entries = list();
    ASSERT_EQ(entries.size(), 1U);
    EXPECT_EQ(entries[0].fingerprint, "SHA256:new");
    EXPECT_EQ(entries[0].key_type, "ssh-ed25519");
    EXPECT_EQ(entries[0].first_seen, "2020-01-01T00:00:00+00:00");
    // The new time is not known in advance, so the check is only that the planted one was
    // replaced.
    EXPECT_NE(entries[0].last_seen, "2020-01-01T00:00:00+00:00");
}

TEST_F(KnownHostsTest, MismatchReportsStoredAndPresentedAndChangesNothing) {
    ASSERT_TRUE(store().trust_host_key("srv", 22, "ssh-ed25519", "SHA256:F").ok());
    const auto before = list();
    auto r = store().verify_host_key("srv", 22, "ssh-rsa", "SHA256:G");
    ASSERT_TRUE(r.ok());
    // The order is stored fingerprint, presented fingerprint, stored key type. The call presented
    // ssh-rsa, yet the result carries ssh-ed25519.
    EXPECT_EQ(*r, (Result_{Result_::Mismatch{"SHA256:F", "SHA256:G", "ssh-ed25519"}}));
    // Whole entries are compared, so a mismatch must leave last_seen alone as well as the key.
    EXPECT_EQ(list(), before);
    auto again = store().verify_host_key("srv", 22, "ssh-ed25519", "SHA256:F");
    ASSERT_TRUE(again.ok());
    EXPECT_TRUE(again->is_trusted());
}

TEST_F(KnownHostsTest, HostCaseAndPortMakeSeparateEntries) {
    ASSERT_TRUE(store().trust_host_key("Srv1", 22, "ssh-ed25519", "SHA256:A").ok());
    ASSERT_TRUE(store().trust_host_key("srv1", 22, "ssh-ed25519", "SHA256:B").ok());
    ASSERT_TRUE(store().trust_host_key("srv1", 2222, "ssh-ed25519", "SHA256:C").ok());
    EXPECT_EQ(list().size(), 3U);
    // SHA256:B is the key stored for port 22. Presenting it on 2222 is compared with SHA256:C, so
    // a key known on one port does not count on another.
    auto r = store().verify_host_key("srv1", 2222, "ssh-ed25519", "SHA256:B");
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, (Result_{Result_::Mismatch{"SHA256:C", "SHA256:B", "ssh-ed25519"}}));

    auto entries = list();
    ASSERT_EQ(entries.size(), 3U);
    EXPECT_EQ(entries[0].host, "Srv1");  // byte order: upper case first

    // Removal matches host and port exactly: Srv1 on 22 and srv1 on 2222 must both survive it.
    ASSERT_TRUE(store().remove_known_host("srv1", 22).ok());
    ASSERT_TRUE(store().remove_known_host("srv1", 22).ok());  // already gone: still fine
    ASSERT_TRUE(store().remove_known_host("elsewhere", 22).ok());
    entries = list();
    ASSERT_EQ(entries.size(), 2U);
    EXPECT_EQ(entries[0].host, "Srv1");
    EXPECT_EQ(entries[1].port, 2222);
}

TEST_F(KnownHostsTest, StoredPortOutsideRangeFailsTheList) {
    ASSERT_TRUE(store().trust_host_key("srv", 22, "ssh-ed25519", "SHA256:F").ok());
    auto conn = sqlite::open_connection(path_);
    ASSERT_TRUE(conn.ok());
    // 70000 is above the largest port, 65535. Cut to 16 bits it would read as 4464, so the list
    // must report an error instead of returning a plausible but wrong port.
    ASSERT_TRUE(conn->exec("UPDATE known_hosts SET port = 70000").ok());
    EXPECT_FALSE(store().list_known_hosts().ok());
}

TEST(KnownHostsStoreFailure, TrustWithoutTableCarriesItsOwnMessage) {
    store_test::TempDir dir;
    auto store = KnownHostsStore::open(dir.file("empty.db"));  // never migrated
    // Opening succeeds without the table; the error appears only when a statement runs.
    ASSERT_TRUE(store.ok());
    auto r = store->trust_host_key("srv", 22, "ssh-ed25519", "SHA256:F");
    ASSERT_FALSE(r.ok());
    // Trusting puts a fixed text in message and SQLite's own text in cause, whereas the verify
    // call below carries SQLite's text in message itself.
    EXPECT_EQ(r.error().message, "Failed to store known host key");
    EXPECT_NE(r.error().cause.find("no such table"), std::string::npos) << r.error().cause;

    auto v = store->verify_host_key("srv", 22, "ssh-ed25519", "SHA256:F");
    ASSERT_FALSE(v.ok());
    EXPECT_NE(v.error().message.find("no such table"), std::string::npos);
}

TEST(KnownHostsJson, EntryAndVerificationForms) {
    KnownHostEntry e{"srv \"1\"",
                     2222,
                     "ssh-ed25519",
                     "SHA256:x/y+z",
                     "2026-01-01T00:00:00+00:00",
                     "2026-01-02T00:00:00.5+00:00"};
    // Quotes in the host are escaped, while the slash and plus in the fingerprint stay as they
    // are. Timestamps are written out unchanged, including the fraction.
    EXPECT_EQ(
        json::to_json(std::vector<KnownHostEntry>{e}),
        R"([{"host":"srv \"1\"","port":2222,"key_type":"ssh-ed25519","fingerprint":"SHA256:x/y+z",)"
        R"("first_seen":"2026-01-01T00:00:00+00:00","last_seen":"2026-01-02T00:00:00.5+00:00"}])");
    EXPECT_EQ(json::to_json(std::vector<KnownHostEntry>{}), "[]");

    // A result without data becomes a bare string; the two that carry data become an object whose
    // single key names the case.
    EXPECT_EQ(json::to_json(Result_{Result_::Trusted{}}), R"("Trusted")");
    EXPECT_EQ(json::to_json(Result_{Result_::NewHost{"ssh-ed25519", "SHA256:abc"}}),
              R"({"NewHost":{"key_type":"ssh-ed25519","fingerprint":"SHA256:abc"}})");
    EXPECT_EQ(json::to_json(Result_{Result_::Mismatch{"SHA256:F", "SHA256:G", "ssh-rsa"}}),
              R"({"Mismatch":{"expected_fingerprint":"SHA256:F","actual_fingerprint":"SHA256:G",)"
              R"("key_type":"ssh-rsa"}})");
}

}  // namespace
}  // namespace vc
