/*
 * Runs the SSH connection test end to end and checks the steps it reports, its error, and what it
 * leaves behind in descriptors, vault entries and known-hosts files. The base fixture gives each
 * test a private HOME and its own stores, and run_test turns the coroutine into a blocking call.
 * Small local listeners play the silent and non-SSH peers, while a derived fixture adds a real
 * loopback sshd. Steps come in the order dns, tcp, banner, auth, system_info, and a failed step
 * ends the list. HOME, PATH and the console's known-hosts path are process-wide, so tests that
 * change them must put them back.
 */
#include "ssh/tester.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/write.hpp>

#include "hostkeys/known_hosts_file.hpp"
#include "hostkeys/store.hpp"
#include "protocol/json_writer.hpp"
#include "secrets/vault.hpp"
#include "ssh/host_key_policy.hpp"
#include "store/db.hpp"
#include "support/sshd_fixture.hpp"

namespace vc {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using asio::ip::tcp;

// Holds the two parts of a step that can be written down in advance; messages may carry ports and
// timings and are checked one by one.
struct StepShape {
    std::string step;
    std::string status;
};

// A run that stops early gives a shorter list, so one comparison with the expected list checks
// both where the run ended and how each step went.
std::vector<StepShape> shape(const ConnectionTestResult& r) {
    std::vector<StepShape> out;
    for (const auto& s : r.steps) out.push_back({s.step, s.status});
    return out;
}

// Comparing two vectors of StepShape needs this. It stands in the same namespace as the type so
// that argument-dependent lookup finds it from inside GoogleTest.
bool operator==(const StepShape& a, const StepShape& b) {
    return a.step == b.step && a.status == b.status;
}

// GoogleTest finds this by name and prints a failed comparison as "dns:success" instead of the raw
// bytes of the struct.
void PrintTo(const StepShape& s, std::ostream* os) {
    *os << s.step << ":" << s.status;
}

// A private HOME with a fresh data.db: the vault file and any key path stay inside it.
class TesterTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device rd;
        // The process id and a random number keep the directories of parallel or repeated runs
        // apart.
        dir_ = fs::temp_directory_path() /
               ("vc-tester-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
        fs::create_directories(dir_);
        // If HOME was not set, saved_home_ stays empty, which tells TearDown to unset the variable
        // again instead of leaving it as an empty string.
        if (const char* h = std::getenv("HOME")) saved_home_ = h;
        ::setenv("HOME", dir_.c_str(), 1);
        const auto db_path = (dir_ / "data.db").string();
        auto db = Database::open(db_path);
        // ASSERT_TRUE returns from SetUp at once, so after a failure db_ or store_ may still be
        // empty. The derived fixture checks for that before it goes on.
        ASSERT_TRUE(db.ok()) << db.error().message;
        db_.emplace(std::move(db).value());
        auto store = KnownHostsStore::open(db_path);
        ASSERT_TRUE(store.ok()) << store.error().message;
        store_.emplace(std::move(store).value());
    }
    void TearDown() override {
        // Both objects are destroyed before the directory with their database file is removed, in
        // the reverse of the order in which they were opened.
        store_.reset();
        db_.reset();
        if (saved_home_) {
            ::setenv("HOME", saved_home_->c_str(), 1);
        } else {
            ::unsetenv("HOME");
        }
        // The overload with an error code does not throw, so a file that cannot be deleted does
        // not break the teardown.
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    // The coroutine runs on the calling thread inside ioc.run(), and the work it passes to the
    // executor runs on the two pool threads. Called with only a host and a port, it tests an agent
    // login for "tester" without key path, password or server id.
    ConnectionTestResult run_test(const std::string& host, std::uint16_t port,
                                  AuthType auth = AuthType::Agent,
                                  const std::string& username = "tester",
                                  std::optional<std::string> key_path = std::nullopt,
                                  std::optional<SecretString> password = std::nullopt,
                                  std::optional<std::string> server_id = std::nullopt) {
        asio::io_context ioc;
        asio::thread_pool blocking(2);
        ConnectionTestResult out;
        std::exception_ptr failure;
        asio::co_spawn(ioc,
                       SshConnectionTester::test_connection(
                           host, port, username, auth, std::move(key_path), std::move(password),
                           std::move(server_id), *store_, blocking.get_executor()),
                       [&](std::exception_ptr e, ConnectionTestResult r) {
                           // When the coroutine throws, asio passes the exception along with a
                           // default-constructed result. Keeping the exception lets the failure be
                           // reported below instead of passing that empty result off as an answer.
                           failure = e;
                           out = std::move(r);
                       });
        // run() returns once the coroutine has completed and its handler has filled out, so the
        // references captured above are still valid. join() then waits for pool work that is still
        // under way, so that none of it outlives this call.
        ioc.run();
        blocking.join();
        if (failure) ADD_FAILURE() << "test_connection threw";
        return out;
    }

    fs::path dir_;
    std::optional<std::string> saved_home_;
    // Optional because the stores can be opened only once SetUp has made the directory, and so
    // that TearDown can destroy them before it deletes the files.
    std::optional<Database> db_;
    std::optional<KnownHostsStore> store_;
};

// A port on 127.0.0.1 that nothing listens on: bound once to get a free number, then closed.
std::uint16_t closed_port() {
    asio::io_context ioc;
    // Port 0 asks the kernel for a free port, which local_endpoint() then reports.
    tcp::acceptor a(ioc, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    const auto port = a.local_endpoint().port();
    a.close();
    return port;
}

// A listener on 127.0.0.1. Given a greeting, it accepts connections, sends the greeting once
// and closes, as a web server does after a bad request. Without one it never accepts: the
// kernel completes the handshake and the connection stays silent.
class LocalListener {
public:
    explicit LocalListener(std::optional<std::string> greeting)
        : acceptor_(ioc_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)),
          greeting_(std::move(greeting)) {
        // The accept must be queued before the thread starts, because run() returns as soon as it
        // has no work. Without a greeting that is just what happens: the thread ends at once,
        // while acceptor_ keeps the port listening.
        if (greeting_) accept();
        thread_ = std::thread([this] { ioc_.run(); });
    }
    ~LocalListener() {
        // An accept is normally pending, so run() would not return by itself. The join has to
        // follow before the members go, since the thread uses them and a std::thread that is still
        // joinable must not be destroyed.
        ioc_.stop();
        thread_.join();
    }
    std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

    // The listener's own end of an accepted connection is a descriptor of this process too;
    // wait until it is closed before counting descriptors (bounded, so a fault cannot hang; a
    // minute, so a loaded machine's slow listener thread cannot pass for one).
    void wait_peers_closed() const {
        // 6000 rounds of 10 ms make up the minute. Testing accepted_ as well covers the time when
        // the connection still waits in the kernel's queue and open_peers_ is zero because nothing
        // was accepted yet.
        for (int i = 0; i < 6000 && (accepted_ == 0 || open_peers_ != 0); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

private:
    void accept() {
        acceptor_.async_accept([this](boost::system::error_code ec, tcp::socket s) {
            // An error ends the chain, because no further accept is queued.
            if (ec) return;
            auto peer = std::make_shared<tcp::socket>(std::move(s));
            peers_.push_back(peer);
            ++accepted_;
            ++open_peers_;
            if (greeting_) {
                // The buffer refers to greeting_, which lives as long as the listener, and the
                // captured peer keeps the socket alive until the write is done. An empty greeting
                // completes without sending a byte, so the client sees only the close.
                asio::async_write(*peer, asio::buffer(*greeting_),
                                  [this, peer](boost::system::error_code, std::size_t) {
                                      boost::system::error_code ignored;
                                      peer->shutdown(tcp::socket::shutdown_both, ignored);
                                      peer->close(ignored);
                                      --open_peers_;
                                  });
            }
            // One async_accept takes one connection; queuing the next one here also keeps run()
            // from returning.
            accept();
        });
    }

    // Declared ahead of the acceptor and the sockets, and so built before them and destroyed after
    // them, because they work through this context.
    asio::io_context ioc_;
    tcp::acceptor acceptor_;
    std::optional<std::string> greeting_;
    std::vector<std::shared_ptr<tcp::socket>> peers_;
    // Atomic because the listener thread changes the two counters while the test's thread reads
    // them in wait_peers_closed().
    std::atomic<int> accepted_{0};
    std::atomic<int> open_peers_{0};
    std::thread thread_;
};

// The iterator's own descriptor for the directory is counted too, so a single figure is one too
// high. Only the comparison of two calls has a meaning.
std::size_t open_descriptors() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

// Checks what is common to runs that ended before a host key was read. The verification field
// still reads "Trusted" in that case, so that value alone does not show that a key was checked.
void expect_failed_before_key_check(const ConnectionTestResult& r) {
    EXPECT_FALSE(r.success);
    EXPECT_FALSE(r.system_info.has_value());
    ASSERT_TRUE(r.error.has_value());
    EXPECT_EQ(json::to_json(r.host_key_verification), "\"Trusted\"");
}

TEST_F(TesterTest, UnresolvableNameFailsDns) {
    // The top-level domain .invalid is reserved for names that do not resolve, so the failure does
    // not depend on which hosts exist.
    const auto r = run_test("no-such-host.invalid", 22);
    expect_failed_before_key_check(r);
    EXPECT_EQ(shape(r), (std::vector<StepShape>{{"dns", "failed"}}));
    EXPECT_EQ(r.steps[0].message, "Resolving hostname `no-such-host.invalid`...");
    EXPECT_EQ(r.error->title, "DNS Resolution Failed");
    EXPECT_EQ(r.error->message, "Could not resolve hostname `no-such-host.invalid`.");
    EXPECT_FALSE(r.error->technical_details.empty());
    EXPECT_TRUE(r.error->can_retry);

    const auto json = json::to_json(r);
    // rfind with start position 0 can match only at the very beginning, so a result of 0 means
    // "starts with". The same idiom is used for the messages further down.
    EXPECT_EQ(json.rfind("{\"success\":false,\"system_info\":null,\"error\":{\"title\":", 0), 0u)
        << json;
    EXPECT_NE(json.find(",\"host_key_verification\":\"Trusted\"}"), std::string::npos) << json;
}

TEST_F(TesterTest, ClosedPortIsRefused) {
    const auto port = closed_port();
    const auto r = run_test("127.0.0.1", port);
    expect_failed_before_key_check(r);
    EXPECT_EQ(shape(r), (std::vector<StepShape>{{"dns", "success"}, {"tcp", "failed"}}));
    EXPECT_EQ(r.steps[0].message, "Resolved `127.0.0.1` -> 127.0.0.1");
    // A failed step keeps the wording of work in progress, such as "Connecting to...", while a
    // step that passed carries its result, such as "Resolved ... -> ...".
    EXPECT_EQ(r.steps[1].message, "Connecting to TCP port " + std::to_string(port) + "...");
    EXPECT_EQ(r.error->title, "Connection Refused");
    EXPECT_EQ(r.error->message, "Connection refused on 127.0.0.1:" + std::to_string(port) + ".");
    EXPECT_FALSE(r.error->technical_details.empty());
    EXPECT_TRUE(r.error->can_retry);
    // Two steps may fall within the same millisecond, so equal timestamps are allowed.
    EXPECT_LE(r.steps[0].timestamp_ms, r.steps[1].timestamp_ms);
}

TEST_F(TesterTest, SilentServerFailsTheBannerStep) {
    LocalListener silent(std::nullopt);
    // Counted after the listener is up, so that its own descriptors are in both figures. This
    // listener accepts nothing, so there is no peer socket to wait for before the second count.
    const auto before = open_descriptors();
    const auto r = run_test("localhost", silent.port());
    EXPECT_EQ(open_descriptors(), before);
    expect_failed_before_key_check(r);
    EXPECT_EQ(shape(r), (std::vector<StepShape>{
                            {"dns", "success"}, {"tcp", "success"}, {"banner", "failed"}}));
    // The elapsed time differs from run to run, so the message is matched by a pattern that leaves
    // only the number of milliseconds open.
    EXPECT_TRUE(std::regex_match(
        r.steps[1].message,
        std::regex("Connected to TCP port " + std::to_string(silent.port()) + " \\([0-9]+ ms\\)")))
        << r.steps[1].message;
    EXPECT_EQ(r.steps[2].message, "Reading SSH protocol banner and host key...");
    EXPECT_EQ(r.error->title, "Connection Timed Out");
    EXPECT_EQ(r.error->message, "Connection to localhost:" + std::to_string(silent.port()) +
                                    " timed out after 5 seconds.");
    EXPECT_FALSE(r.error->technical_details.empty());
}

// A peer that answers at once, but not as an SSH server, has not timed out.
TEST_F(TesterTest, NonSshPeerFailsTheBannerStepWithItsReason) {
    // The second greeting is present but empty: the listener accepts and closes without a word.
    // That differs from std::nullopt, with which it would not accept at all and the run would end
    // in a timeout.
    for (const std::string& greeting :
         {std::string("HTTP/1.1 400 Bad Request\r\nConnection: close\r\n\r\n"), std::string()}) {
        SCOPED_TRACE(greeting);
        LocalListener peer(greeting);
        const auto before = open_descriptors();
        const auto r = run_test("127.0.0.1", peer.port());
        peer.wait_peers_closed();
        // Neither the test's socket nor the duplicate handed to libssh stays open.
        EXPECT_EQ(open_descriptors(), before);
        expect_failed_before_key_check(r);
        EXPECT_EQ(shape(r), (std::vector<StepShape>{
                                {"dns", "success"}, {"tcp", "success"}, {"banner", "failed"}}));
        EXPECT_EQ(r.error->title, "SSH Connection Failed");
        EXPECT_EQ(r.error->message, "The SSH connection to 127.0.0.1:" +
                                        std::to_string(peer.port()) + " failed before login.");
        // The reason is libssh's, not the text of a step that ran out of time.
        EXPECT_FALSE(r.error->technical_details.empty());
        // Both this case and the silent server fail at the banner step, so only the title and the
        // details tell them apart.
        EXPECT_EQ(r.error->technical_details.find("within 5 seconds"), std::string::npos)
            << r.error->technical_details;
    }
}

// The same tests against the real loopback sshd.
// The sshd's host key is listed in the private HOME's ~/.ssh/known_hosts, as if trusted with
// plain ssh before; a test about an untrusted key calls unlist_host_key(). The store writes the
// keys it trusts to a known-hosts file of the test's own, which the ssh client reads too.
class TesterSshdTest : public TesterTest {
protected:
    // Runs before the first SetUp of this suite, so the shared sshd is first asked for here while
    // HOME has not yet been replaced for a test.
    static void SetUpTestSuite() { test::SshdFixture::get(); }
    void SetUp() override {
        TesterTest::SetUp();
        // A fatal failure in the base SetUp leaves only that function. Going on would use a store_
        // that may be empty.
        if (HasFatalFailure()) return;
        console_file_ = std::make_shared<KnownHostsFile>(dir_ / "console_known_hosts");
        store_->attach_ssh_file(console_file_);
        // This path is a process-wide setting, not part of store_, so TearDown clears it with an
        // empty path before the directory it points into is removed.
        set_console_known_hosts_file(console_file_->path());
        fs::create_directories(dir_ / ".ssh");
        list_host_key(sshd().port());
    }
    void TearDown() override {
        set_console_known_hosts_file({});
        TesterTest::TearDown();
    }

    static test::SshdFixture& sshd() { return test::SshdFixture::get(); }

    // "type base64" of the sshd's host key.
    static std::string host_key() {
        // A .pub file holds the type, the base64 key and a comment. Only the first two words are
        // kept, since the known-hosts lines compared below carry no comment.
        std::istringstream in(read_text(sshd().dir() + "/keys/host_ed25519.pub"));
        std::string type, blob;
        in >> type >> blob;
        return type + " " + blob;
    }
    static std::string read_text(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // Appends, so that lines for several ports can stand side by side, as the test with a second
    // sshd needs. The form [host]:port is how OpenSSH writes an entry for a port other than 22.
    void list_host_key(std::uint16_t port, const std::string& key = host_key()) {
        std::ofstream(dir_ / ".ssh" / "known_hosts", std::ios::app)
            << "[127.0.0.1]:" << port << " " << key << "\n";
    }
    // Removes the whole file, so entries added for other ports go as well.
    void unlist_host_key() { fs::remove(dir_ / ".ssh" / "known_hosts"); }
    // Returns the whole log, which tests of the same sshd share. A test notes its length first and
    // later looks only at what was added.
    std::string sshd_log() const { return read_text(sshd().dir() + "/sshd.log"); }

    std::shared_ptr<KnownHostsFile> console_file_;

    // What `ssh-keyscan` and `ssh-keygen -l` say the server's Ed25519 host key is.
    static std::string scanned_fingerprint() {
        // The expected value comes from OpenSSH's own tools, so it does not depend on the code
        // being tested.
        const auto scan = test::run_local(
            {"ssh-keyscan", "-p", std::to_string(sshd().port()), "-t", "ed25519", "127.0.0.1"});
        // The "-" makes ssh-keygen read the key from standard input, which is given the output of
        // the scan. It prints the key length, the fingerprint and more, as in "256 SHA256:...", so
        // the second word is the one wanted.
        const auto listed = test::run_local({"ssh-keygen", "-lf", "-"}, scan.out);
        std::istringstream in(listed.out);
        std::string bits, fp;
        in >> bits >> fp;
        return fp;
    }

    // Logs in with the fixture's key user, so a failure in a test that calls this comes from the
    // host key or the environment that the test has changed.
    ConnectionTestResult run_key_user() {
        return run_test("127.0.0.1", sshd().port(), AuthType::PrivateKey,
                        test::SshdFixture::username(test::SshUser::Key),
                        sshd().key_path(test::SshUser::Key));
    }
};

const std::vector<StepShape> kAllPassed = {{"dns", "success"},
                                           {"tcp", "success"},
                                           {"banner", "success"},
                                           {"auth", "success"},
                                           {"system_info", "success"}};

// The first test of a host nobody trusted: the key is read and shown, and nothing logs in
// (the server's log shows the connection and no authentication at all) until it is trusted;
// then the next test goes on from authentication, and the key is in the console's file.
TEST_F(TesterSshdTest, FirstTestMeetsANewHostAndStopsBeforeAnyLoginUntilTrusted) {
    // SetUp has listed the key as trusted; without this removal the host would not count as new.
    unlist_host_key();
    const std::string expected = scanned_fingerprint();
    // Stops the test if the scan gave nothing usable, since the later comparisons all rest on this
    // value.
    ASSERT_EQ(expected.rfind("SHA256:", 0), 0u) << expected;
    const std::string user = test::SshdFixture::username(test::SshUser::Password);
    // Marks the end of the log as it is now, so that logins by earlier tests are not taken for
    // logins of this one.
    const std::size_t log_start = sshd_log().size();

    const auto first = run_test("127.0.0.1", sshd().port(), AuthType::Password, user,
                                std::nullopt, SecretString(sshd().password()));
    EXPECT_FALSE(first.success) << json::to_json(first);
    // This outcome is neither success nor error: the run waits for a decision about the key, and
    // host_key_verification carries the type and fingerprint to decide on.
    EXPECT_FALSE(first.error.has_value());
    EXPECT_FALSE(first.system_info.has_value());
    EXPECT_EQ(shape(first), (std::vector<StepShape>{
                                {"dns", "success"}, {"tcp", "success"}, {"banner", "success"}}));
    EXPECT_EQ(
        first.host_key_verification,
        (HostKeyVerificationResult{HostKeyVerificationResult::NewHost{"ssh-ed25519", expected}}));
    ASSERT_EQ(first.steps.size(), 3u);
    EXPECT_EQ(first.steps[2].message.rfind("SSH Protocol banner: SSH-2.0-OpenSSH_", 0), 0u)
        << first.steps[2].message;
    const std::string before_trust = sshd_log().substr(log_start);
    EXPECT_NE(before_trust.find("Connection from 127.0.0.1"), std::string::npos) << before_trust;
    // The name of the user reaches the server only with an authentication request, so its absence
    // from the log shows that none was made.
    EXPECT_EQ(before_trust.find(user), std::string::npos) << before_trust;
    EXPECT_EQ(before_trust.find("Accepted"), std::string::npos) << before_trust;
    EXPECT_EQ(before_trust.find("Failed"), std::string::npos) << before_trust;
    // read_text gives an empty string for a missing file as well, so this holds whether the file
    // is absent or empty.
    EXPECT_EQ(read_text(console_file_->path()), "");
    EXPECT_TRUE(store_->list_known_hosts()->empty());
    // Stopping there leaves no descriptor behind.
    {
        const auto before = open_descriptors();
        // No password is passed this time, and the steps are still the same, because the run ends
        // before credentials are needed.
        const auto again = run_test("127.0.0.1", sshd().port(), AuthType::Password, user);
        EXPECT_EQ(shape(again), shape(first));
        EXPECT_EQ(open_descriptors(), before);
    }

    const auto& fresh =
        std::get<HostKeyVerificationResult::NewHost>(first.host_key_verification.value);
    // Trusts exactly what the first run reported. A fingerprint cannot be turned back into a key,
    // so the full line checked next shows that the store had the key itself at hand and not only
    // its hash.
    ASSERT_TRUE(
        store_->trust_host_key("127.0.0.1", sshd().port(), fresh.key_type, fresh.fingerprint).ok());
    EXPECT_EQ(read_text(console_file_->path()),
              "[127.0.0.1]:" + std::to_string(sshd().port()) + " " + host_key() + "\n");

    const auto second = run_test("127.0.0.1", sshd().port(), AuthType::Password, user,
                                 std::nullopt, SecretString(sshd().password()));
    EXPECT_TRUE(second.success) << json::to_json(second);
    EXPECT_EQ(shape(second), kAllPassed);
    EXPECT_EQ(json::to_json(second.host_key_verification), "\"Trusted\"");
    ASSERT_EQ(second.steps.size(), 5u);
    EXPECT_EQ(second.steps[3].message, "Credentials accepted for `" + user + "`");
    EXPECT_TRUE(
        std::regex_match(second.steps[4].message,
                         std::regex(".+ \\(.+\\) \xC2\xB7 [0-9]+ cores \xC2\xB7 [0-9]+ GB RAM")))
        << second.steps[4].message;
    ASSERT_TRUE(second.system_info.has_value());
    EXPECT_GT(second.system_info->cpu_cores, 0u);
    // The separator is a blank, a two-byte middle dot and a blank. The core count therefore starts
    // four bytes after the first separator, and the check ties the message to the value in
    // system_info.
    EXPECT_EQ(second.steps[4].message.find(std::to_string(second.system_info->cpu_cores) + " cores"),
              second.steps[4].message.find(" \xC2\xB7 ") + 4);
    EXPECT_NE(sshd_log().find("Accepted password for " + user), std::string::npos);
}

// Where the key already stands: the user's own known_hosts (trusted with plain ssh) lets the
// test log in without asking; another key listed there for the host is a changed key, refused
// before any login; a key trusted in the console before its own file existed is written there.
TEST_F(TesterSshdTest, KeysTrustedElsewhereAreHonouredAndChangedOnesRefused) {
    const std::string expected = scanned_fingerprint();
    const std::string user = test::SshdFixture::username(test::SshUser::Key);

    // Here the key is known only from the known_hosts file that SetUp wrote in the private HOME.
    // The store's own list is still empty after the login, so the run did not copy that trust into
    // it.
    const auto listed = run_key_user();
    EXPECT_TRUE(listed.success) << json::to_json(listed);
    EXPECT_EQ(json::to_json(listed.host_key_verification), "\"Trusted\"");
    EXPECT_TRUE(store_->list_known_hosts()->empty());
    // A test that logged in leaves no descriptor behind.
    const auto before = open_descriptors();
    // The count above was taken after a complete run, so descriptors that are opened once and then
    // kept do not show up as a difference.
    EXPECT_TRUE(run_key_user().success);
    EXPECT_EQ(open_descriptors(), before);

    unlist_host_key();
    // Another key of the same type for the same host and port is what makes the server's key a
    // changed one; with no entry at all it would be a new one.
    const std::string other_key =
        "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOMqqnkVzrm0SdG6UOoqKLsabgH5C9okWi0dh2l9GKJl";
    list_host_key(sshd().port(), other_key);
    const std::size_t log_start = sshd_log().size();
    const auto changed = run_key_user();
    EXPECT_FALSE(changed.success);
    EXPECT_EQ(shape(changed), (std::vector<StepShape>{
                                  {"dns", "success"}, {"tcp", "success"}, {"banner", "failed"}}));
    ASSERT_TRUE(changed.error.has_value());
    EXPECT_EQ(changed.error->title, "HOST KEY VERIFICATION FAILED");
    const auto* m =
        std::get_if<HostKeyVerificationResult::Mismatch>(&changed.host_key_verification.value);
    // ASSERT because m is dereferenced below, and get_if gives null when the verification ended in
    // another state. m points into changed, which must stay alive as long as it is used.
    ASSERT_NE(m, nullptr) << json::to_json(changed);
    EXPECT_EQ(m->actual_fingerprint, expected);
    EXPECT_EQ(m->expected_fingerprint.rfind("SHA256:", 0), 0u);
    EXPECT_NE(m->expected_fingerprint, expected);
    EXPECT_EQ(sshd_log().substr(log_start).find(user), std::string::npos);

    unlist_host_key();
    ASSERT_TRUE(store_->trust_host_key("127.0.0.1", sshd().port(), "ssh-ed25519", expected).ok());
    // Trusting by fingerprint writes no console file in this case. The line appears only after the
    // next run, which has met the full key on the server.
    EXPECT_FALSE(fs::exists(console_file_->path()));
    const auto healed = run_key_user();
    EXPECT_TRUE(healed.success) << json::to_json(healed);
    EXPECT_EQ(read_text(console_file_->path()),
              "[127.0.0.1]:" + std::to_string(sshd().port()) + " " + host_key() + "\n");
}

TEST_F(TesterSshdTest, ChangedHostKeyStopsAfterTheBannerStep) {
    const std::string actual = scanned_fingerprint();
    const std::string stored = "SHA256:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
    // The fingerprint goes straight into the store, while the user's known_hosts still lists the
    // sshd's real key. The mismatch reported below therefore comes from the store's record, and
    // the entry in the other file does not outweigh it.
    ASSERT_TRUE(store_->trust_host_key("127.0.0.1", sshd().port(), "ssh-ed25519", stored).ok());

    const auto r = run_key_user();
    EXPECT_FALSE(r.success);
    EXPECT_FALSE(r.system_info.has_value());
    EXPECT_EQ(shape(r), (std::vector<StepShape>{
                            {"dns", "success"}, {"tcp", "success"}, {"banner", "failed"}}));
    EXPECT_EQ(r.steps[2].message, "Reading SSH protocol banner and host key...");
    ASSERT_TRUE(r.error.has_value());
    EXPECT_EQ(r.error->title, "HOST KEY VERIFICATION FAILED");
    EXPECT_EQ(r.error->message,
              "The host key for 127.0.0.1 has changed from what was previously trusted!");
    EXPECT_EQ(r.error->technical_details,
              "Expected fingerprint: " + stored + "\nActual fingerprint:   " + actual);
    // Unlike the DNS and refused-port errors, this one cannot be retried: the same stored key
    // would give the same answer.
    EXPECT_FALSE(r.error->can_retry);
    EXPECT_EQ(r.host_key_verification,
              (HostKeyVerificationResult{
                  HostKeyVerificationResult::Mismatch{stored, actual, "ssh-ed25519"}}));
    EXPECT_NE(json::to_json(r).find(",\"host_key_verification\":{\"Mismatch\":{"),
              std::string::npos);
}

TEST_F(TesterSshdTest, MissingPrivateKeyFailsTheAuthStep) {
    // The path starts with ~, and HOME is the test's directory, so the details checked below must
    // name the expanded path inside dir_.
    const auto r = run_test("127.0.0.1", sshd().port(), AuthType::PrivateKey, "vctest_key",
                            std::string("~/.ssh/missing_key"));
    EXPECT_FALSE(r.success);
    EXPECT_EQ(
        shape(r),
        (std::vector<StepShape>{
            {"dns", "success"}, {"tcp", "success"}, {"banner", "success"}, {"auth", "failed"}}));
    EXPECT_EQ(r.steps[3].message, "Authenticating as `vctest_key`...");
    ASSERT_TRUE(r.error.has_value());
    EXPECT_EQ(r.error->title, "Authentication Failed");
    EXPECT_EQ(r.error->message,
              "The server rejected the publickey credentials for user `vctest_key`.");
    // The title and message are those of a failed login; the local cause, the missing file, is
    // found only in the technical details.
    EXPECT_EQ(r.error->technical_details,
              "Private key file does not exist at `" + (dir_ / ".ssh/missing_key").string() + "`");
    // Past the host key step only with a trusted key.
    EXPECT_TRUE(r.host_key_verification.is_trusted()) << json::to_json(r);
}

TEST_F(TesterSshdTest, KeyPathHomeComesFromUserProfileFirst) {
    // HOME still points to dir_, so a path under profile in the error can only have come from
    // USERPROFILE. The file does not exist there either, and that is what makes the error spell
    // out the path.
    const fs::path profile = dir_ / "profile";
    fs::create_directories(profile);
    ::setenv("USERPROFILE", profile.c_str(), 1);
    const auto r = run_test("127.0.0.1", sshd().port(), AuthType::PrivateKey, "vctest_key",
                            std::string("~/.ssh/id_ed25519"));
    ::unsetenv("USERPROFILE");
    // USERPROFILE has been unset by now, ahead of this first fatal assertion, so a failure here
    // cannot carry the variable over into later tests.
    ASSERT_TRUE(r.error.has_value());
    EXPECT_EQ(r.steps.back().step, "auth");
    EXPECT_EQ(r.error->technical_details, "Private key file does not exist at `" +
                                              (profile / ".ssh/id_ed25519").string() + "`");
}

TEST_F(TesterSshdTest, PasswordWithoutServerIdIsRemovedAfterTheProbe) {
    const std::string user = test::SshdFixture::username(test::SshUser::Password);
    // With password auth the key path is not looked at.
    const auto r = run_test("127.0.0.1", sshd().port(), AuthType::Password, user,
                            std::string("~/.ssh/missing_key"), SecretString(sshd().password()));
    EXPECT_TRUE(r.success) << json::to_json(r);
    EXPECT_EQ(shape(r), kAllPassed);
    // The vault name has the form server_<id>_pwd, as the next test shows; with no id given,
    // "temp-test" takes its place.
    EXPECT_FALSE(SecretsVault::has_secret("server_temp-test_pwd"));
}

TEST_F(TesterSshdTest, PasswordWithServerIdStaysInTheVault) {
    const std::string user = test::SshdFixture::username(test::SshUser::Password);
    // The process id keeps the entry apart from those of other runs.
    const std::string id = "tester-" + std::to_string(::getpid());
    const auto r = run_test("127.0.0.1", sshd().port(), AuthType::Password, user, std::nullopt,
                            SecretString(sshd().password()), id);
    EXPECT_TRUE(r.success) << json::to_json(r);
    const auto kept = SecretsVault::get_secret("server_" + id + "_pwd");
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->view(), sshd().password());
    // The vault is reached through static calls and not through the fixture, so the test removes
    // its own entry.
    EXPECT_TRUE(SecretsVault::delete_secret("server_" + id + "_pwd").ok());
}

const std::vector<StepShape> kAuthFailed = {
    {"dns", "success"}, {"tcp", "success"}, {"banner", "success"}, {"auth", "failed"}};

// The credentials are accepted only once the login has worked; a rejected one fails that step.
TEST_F(TesterSshdTest, RejectedPasswordFailsTheAuthStep) {
    const std::string user = test::SshdFixture::username(test::SshUser::Password);
    const auto r = run_test("127.0.0.1", sshd().port(), AuthType::Password, user, std::nullopt,
                            SecretString("not-the-password"));
    EXPECT_FALSE(r.success);
    // dns, tcp and banner still pass: the host key is settled before the password comes into play.
    EXPECT_EQ(shape(r), kAuthFailed);
    EXPECT_EQ(r.steps.back().message, "Authenticating as `" + user + "`...");
    ASSERT_TRUE(r.error.has_value());
    EXPECT_EQ(r.error->title, "Authentication Failed");
    EXPECT_EQ(r.error->message,
              "The server rejected the password credentials for user `" + user + "`.");
    // ssh uses exit code 255 for its own failures, such as a refused login, and otherwise passes
    // on the status of the remote command. That separates this case from a login that worked but
    // whose probe failed, which ends with code 1 further down.
    EXPECT_EQ(r.error->technical_details.rfind("SSH execution failed: SSH probe failed with exit "
                                               "code 255: ",
                                               0),
              0u)
        << r.error->technical_details;
    EXPECT_NE(r.error->technical_details.find("Permission denied"), std::string::npos)
        << r.error->technical_details;
    // Past the host key step only with a trusted key.
    EXPECT_TRUE(r.host_key_verification.is_trusted()) << json::to_json(r);
    EXPECT_FALSE(SecretsVault::has_secret("server_temp-test_pwd"));
}

TEST_F(TesterSshdTest, MissingLocalSshClientIsNotARejection) {
    // Copied into a string because the pointer from getenv may no longer be valid once setenv has
    // changed the variable.
    const std::string path = std::getenv("PATH");
    // With an empty directory as the whole PATH, the ssh program cannot be found by name.
    const fs::path empty = dir_ / "no-ssh-here";
    fs::create_directories(empty);
    ::setenv("PATH", empty.c_str(), 1);
    const auto r = run_key_user();
    ::setenv("PATH", path.c_str(), 1);
    // The steps up to the banner pass without the ssh program; it is first needed for the login,
    // and so the auth step is the one that fails.
    EXPECT_EQ(shape(r), kAuthFailed);
    ASSERT_TRUE(r.error.has_value());
    EXPECT_EQ(r.error->title, "Local SSH Client Unavailable");
    EXPECT_EQ(r.error->technical_details.rfind("Failed to invoke local SSH client: ", 0), 0u)
        << r.error->technical_details;
}

// A login that works but whose shell runs nothing fails the probe step, not the login.
TEST_F(TesterSshdTest, LoginThatRunsNothingFailsTheSystemStep) {
    const std::string password = "no-shell-pw";
    // Uses an account of its own, because changing the shell of a shared test user would break the
    // other tests.
    const std::string user = test::SshdFixture::create_user(password);
    ASSERT_EQ(test::run_local({"usermod", "-s", "/bin/false", user}).exit_code, 0);
    const auto r = run_test("127.0.0.1", sshd().port(), AuthType::Password, user, std::nullopt,
                            SecretString(password));
    // Deleted before the checks, so that a failed assertion does not leave the account behind.
    test::SshdFixture::delete_user(user);
    EXPECT_EQ(shape(r), (std::vector<StepShape>{{"dns", "success"},
                                                {"tcp", "success"},
                                                {"banner", "success"},
                                                {"auth", "success"},
                                                {"system_info", "failed"}}));
    ASSERT_EQ(r.steps.size(), 5u);
    EXPECT_EQ(r.steps[3].message, "Credentials accepted for `" + user + "`");
    ASSERT_TRUE(r.error.has_value());
    EXPECT_EQ(r.error->title, "System Detection Failed");
    // /bin/false exits with 1 and prints nothing, so nothing follows the colon. As the code is not
    // 255, the login itself counts as accepted and the failure moves on to the system_info step.
    EXPECT_EQ(r.error->technical_details, "SSH probe failed with exit code 1: ");
}

// sshd in inetd mode, one per connection, with the fixture's config and users but only a key
// exchange that the ssh client has and libssh 0.10 lacks.
class OneShotSshd {
public:
    explicit OneShotSshd(std::string kex) : kex_(std::move(kex)) {
        // Close-on-exec keeps the listening socket out of the sshd processes that serve() starts.
        listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        // addr has port 0, so bind picks a free port, and getsockname writes the chosen one back
        // into the same addr. The calls depend on one another, and || stops at the first that
        // fails, so errno still belongs to that call.
        if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
            ::listen(listen_fd_, 16) != 0 ||
            ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
            ::pipe2(stop_, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "listener: " << std::strerror(errno);
        }
        port_ = ntohs(addr.sin_port);
        // Started last, because serve() uses the listening socket and the pipe at once.
        thread_ = std::thread([this] { serve(); });
    }
    // Closing the write end makes poll() report a hang-up on stop_[0], which ends serve().
    // children_ is read only after the join, so it needs no lock, and the two descriptors the
    // thread polls are closed last.
    ~OneShotSshd() {
        ::close(stop_[1]);
        thread_.join();
        // A child that has already exited keeps its process id until waitpid collects it, so the
        // signal cannot reach an unrelated process.
        for (pid_t pid : children_) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
        ::close(stop_[0]);
        ::close(listen_fd_);
    }
    std::uint16_t port() const { return port_; }

private:
    void serve() {
        const std::string config = test::SshdFixture::get().dir() + "/sshd_config";
        for (;;) {
            pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
            // The stop pipe is looked at before any connection is taken, so the loop ends even
            // when a client is waiting.
            if (::poll(fds, 2, -1) < 0 || fds[1].revents != 0) return;
            const int conn = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (conn < 0) continue;
            posix_spawn_file_actions_t fa;
            posix_spawn_file_actions_init(&fa);
            // In inetd mode sshd speaks the protocol over its standard input and output, so the
            // connection becomes both. The copies made by dup2 survive the exec, while conn itself
            // is closed by it.
            posix_spawn_file_actions_adddup2(&fa, conn, 0);
            posix_spawn_file_actions_adddup2(&fa, conn, 1);
            posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
            // For most sshd options, KexAlgorithms among them, a value given with -o takes
            // precedence over the one in the file, so the fixture's config can be reused
            // unchanged.
            std::vector<std::string> args = {"/usr/sbin/sshd", "-i", "-f",
                                             config,           "-o", "KexAlgorithms=" + kex_};
            std::vector<char*> argv;
            // The pointers lead into the strings of args, so args must not be changed or destroyed
            // before the spawn.
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            pid_t pid = -1;
            // posix_spawn returns an error number instead of setting errno. If it fails, no child
            // is recorded, and the client just sees its connection closed.
            if (::posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) == 0) {
                children_.push_back(pid);
            }
            // After this the parent's copy of the connection is closed too; if it stayed open, the
            // client would not see the end of the connection when sshd exits.
            posix_spawn_file_actions_destroy(&fa);
            ::close(conn);
        }
    }

    std::string kex_;
    int listen_fd_ = -1;
    int stop_[2] = {-1, -1};
    std::uint16_t port_ = 0;
    std::vector<pid_t> children_;
    std::thread thread_;
};

// libssh cannot read the key of a server that offers only a key exchange it lacks; the ssh
// client can log in, and does, so the test is not failed for that.
TEST_F(TesterSshdTest, ServerThatOnlyTheSshClientCanNegotiateWithPasses) {
    OneShotSshd sshd_kex("sntrup761x25519-sha512@openssh.com");
    // The entry from SetUp is for the fixture's port. The ssh client makes its own check against
    // known_hosts, so this port needs a line too.
    list_host_key(sshd_kex.port());
    const auto r = run_test("127.0.0.1", sshd_kex.port(), AuthType::PrivateKey,
                            test::SshdFixture::username(test::SshUser::Key),
                            sshd().key_path(test::SshUser::Key));
    EXPECT_TRUE(r.success) << json::to_json(r);
    EXPECT_EQ(shape(r), kAllPassed);
    ASSERT_EQ(r.steps.size(), 5u);
    EXPECT_EQ(r.steps[2].message.rfind("SSH Protocol banner: SSH-2.0-OpenSSH_", 0), 0u)
        << r.steps[2].message;
    // No key was read, so none was checked here: the ssh client checked it.
    EXPECT_EQ(json::to_json(r.host_key_verification), "\"Trusted\"");
}

TEST_F(TesterSshdTest, PasswordIsNotStoredWhenAnEarlierStepFails) {
    const std::string id = "early-" + std::to_string(::getpid());
    // Both a password and a server id are given, the pair that leaves an entry in the vault after
    // the successful password login above. Here the key file is missing, so the run ends at the
    // auth step and the vault must stay without one.
    const auto r = run_test("127.0.0.1", sshd().port(), AuthType::PrivateKey, "vctest_key",
                            std::string("/nonexistent/key"), SecretString("pw"), id);
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.steps.back().step, "auth");
    EXPECT_FALSE(SecretsVault::has_secret("server_" + id + "_pwd"));
}

TEST_F(TesterSshdTest, ConcurrentTestsOnSeveralThreadsKeepTheirOwnResults) {
    const auto refused_port = closed_port();
    asio::io_context ioc;
    // Fewer pool threads than tests, so blocking work of different runs has to wait its turn and
    // mix.
    asio::thread_pool blocking(3);
    constexpr int kTests = 8;
    // Given its full size in advance: each handler writes only the element of its own index, so
    // the threads need no lock and the vector does not move its elements.
    std::vector<ConnectionTestResult> results(kTests);
    std::atomic<int> done{0};
    for (int i = 0; i < kTests; ++i) {
        // Even indexes go to the sshd and odd ones to the closed port, so a result that ended up
        // in the wrong place would show in its steps.
        const bool to_sshd = i % 2 == 0;
        asio::co_spawn(ioc,
                       SshConnectionTester::test_connection(
                           "127.0.0.1", to_sshd ? sshd().port() : refused_port, "vctest_key",
                           AuthType::PrivateKey, sshd().key_path(test::SshUser::Key), std::nullopt,
                           std::nullopt, *store_, blocking.get_executor()),
                       [&results, &done, i](std::exception_ptr, ConnectionTestResult r) {
                           results[i] = std::move(r);
                           ++done;
                       });
    }
    // The threads start only after all coroutines are queued, because run() returns at once on a
    // context without work.
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t) workers.emplace_back([&ioc] { ioc.run(); });
    for (auto& w : workers) w.join();
    blocking.join();
    // Checked before the results are read, since an element that was not filled would hold a
    // default value and not an answer.
    ASSERT_EQ(done.load(), kTests);
    for (int i = 0; i < kTests; ++i) {
        SCOPED_TRACE(i);
        if (i % 2 == 0) {
            EXPECT_TRUE(results[i].success) << json::to_json(results[i]);
            EXPECT_TRUE(results[i].host_key_verification.is_trusted());
        } else {
            EXPECT_EQ(shape(results[i]),
                      (std::vector<StepShape>{{"dns", "success"}, {"tcp", "failed"}}));
        }
    }
}

TEST_F(TesterSshdTest, ParallelPasswordTestsEachLogInWithTheirOwnPassword) {
    const std::string user = test::SshdFixture::username(test::SshUser::Password);
    asio::io_context ioc;
    asio::thread_pool blocking(3);
    constexpr int kTests = 6;
    std::vector<ConnectionTestResult> results(kTests);
    for (int i = 0; i < kTests; ++i) {
        // Right and wrong passwords are tried side by side for the same user and without a server
        // id. If one run picked up another's password, a success would turn into a failure or the
        // reverse.
        const bool right = i % 2 == 0;
        asio::co_spawn(ioc,
                       SshConnectionTester::test_connection(
                           "127.0.0.1", sshd().port(), user, AuthType::Password, std::nullopt,
                           SecretString(right ? sshd().password() : "wrong-" + std::to_string(i)),
                           std::nullopt, *store_, blocking.get_executor()),
                       [&results, i](std::exception_ptr, ConnectionTestResult r) {
                           results[i] = std::move(r);
                       });
    }
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t) workers.emplace_back([&ioc] { ioc.run(); });
    for (auto& w : workers) w.join();
    blocking.join();
    for (int i = 0; i < kTests; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(results[i].success, i % 2 == 0) << json::to_json(results[i]);
    }
    // The typed passwords lived in memory only: no vault file was ever written for them.
    EXPECT_FALSE(fs::exists(dir_ / ".tamsolv" / "vault.dat"));
    EXPECT_FALSE(SecretsVault::has_secret("server_temp-test_pwd"));
}

TEST(TesterRamTest, RoundsToWholeGigabytes) {
    constexpr std::uint64_t kGiB = 1073741824ULL;
    struct Case {
        std::uint64_t bytes;
        std::uint64_t gb;
    };
    // Halves round up and the result is at least 1: 1.49 GiB gives 1, 1.5 gives 2, 2.5 gives 3,
    // and even 0 bytes gives 1. The largest 64-bit value must give 17179869184, which a sum of
    // bytes and half a GiB would miss, because that sum wraps around before the division.
    for (const auto& c : {Case{0, 1}, Case{1, 1}, Case{kGiB / 2 - 1, 1}, Case{kGiB / 2, 1},
                          Case{kGiB * 3 / 2, 2}, Case{kGiB * 149 / 100, 1}, Case{kGiB * 16, 16},
                          Case{kGiB * 5 / 2, 3}, Case{18446744073709551615ULL, 17179869184ULL}}) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(SshConnectionTester::ram_gb(c.bytes), c.gb);
    }
}

}  // namespace
}  // namespace vc
