// The connection test through the dispatcher against the loopback sshd, with the app's own host
// key store: a new host, trusting it, a password test, and failures inside the result.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "secrets/vault.hpp"
#include "support/app_fixture.hpp"
#include "support/sshd_fixture.hpp"

using nlohmann::json;
using vc::test::AppFixture;
using vc::test::ClosedPort;
using vc::test::SshdFixture;
using vc::test::SshUser;
using vc::test::UnlistedHostKey;

namespace {

// Runs the connection test command against the shared sshd with a new app for each test. The tests
// start from key_args(), change what they are about, and compare the steps the result lists.
class TesterCommand : public ::testing::Test {
protected:
    static void SetUpTestSuite() { SshdFixture::get(); }
    // Held by pointer so that a test can take the app down and build another in the middle of its
    // run.
    void SetUp() override { app_ = std::make_unique<AppFixture>(); }

    // Arguments for a key login that the test sshd accepts once its host key is trusted. The null
    // password and serverId are sent as JSON nulls, which the command takes as not given.
    static json key_args() {
        const auto& sshd = SshdFixture::get();
        return json{{"host", "127.0.0.1"},
                    {"port", sshd.port()},
                    {"username", SshdFixture::username(SshUser::Key)},
                    {"authType", "private_key"},
                    {"keyPath", sshd.key_path(SshUser::Key)},
                    {"password", nullptr},
                    {"serverId", nullptr}};
    }
    // A connection that fails is still a successful command whose result says success: false. An
    // error answer therefore fails the test here, and cases that expect one must call invoke
    // themselves.
    json test(const json& args) const {
        auto a = app_->invoke("test_ssh_connection", args);
        EXPECT_TRUE(a.ok()) << a.error().message;
        return a.ok() ? json::parse(*a) : json::object();
    }
    // Joins each step with its status, as in "tcp:failed", and keeps their order. One comparison
    // then checks which steps ran, how each ended and where the test stopped.
    static std::vector<std::string> steps(const json& r) {
        std::vector<std::string> out;
        for (const auto& s : r["steps"]) {
            out.push_back(s["step"].get<std::string>() + ":" + s["status"].get<std::string>());
        }
        return out;
    }

    std::unique_ptr<AppFixture> app_;
};

const std::vector<std::string> kAllPassed = {"dns:success", "tcp:success", "banner:success",
                                             "auth:success", "system_info:success"};

// A key nobody trusted stops the test at the host key step; trusting what the test reported,
// through the app, lets the next test log in.
TEST_F(TesterCommand, NewHostThenTrusted) {
    // The old app goes before the host key is unlisted and the new one is built afterwards, so no
    // app lives through the change.
    app_.reset();
    UnlistedHostKey unlisted;
    app_ = std::make_unique<AppFixture>();
    const auto first = test(key_args());
    EXPECT_EQ(first["success"], false) << first;
    // An unknown host key is a question to the user and not a fault, so success is false while
    // error stays null. The list ends at the banner step because no login is tried before the key
    // is trusted.
    EXPECT_TRUE(first["error"].is_null());
    EXPECT_EQ(steps(first), (std::vector<std::string>{"dns:success", "tcp:success", "banner:success"}));
    EXPECT_TRUE(first["system_info"].is_null()) << first;
    // The field has two forms: an object with the key NewHost here, and the plain string "Trusted"
    // after the key is accepted. contains() is false for a string, so the test stops here instead
    // of indexing into one.
    ASSERT_TRUE(first["host_key_verification"].contains("NewHost")) << first;
    const auto fresh = first["host_key_verification"]["NewHost"];
    EXPECT_EQ(fresh["key_type"], "ssh-ed25519");

    // Sends back exactly the key type and fingerprint the first test reported, as a user accepting
    // them would. The second test uses the same arguments, so the stored key is the only thing
    // that changed.
    auto trust = app_->invoke("trust_host_key", json{{"host", "127.0.0.1"},
                                                     {"port", SshdFixture::get().port()},
                                                     {"keyType", fresh["key_type"]},
                                                     {"fingerprint", fresh["fingerprint"]}});
    ASSERT_TRUE(trust.ok()) << trust.error().message;
    const auto second = test(key_args());
    EXPECT_EQ(second["success"], true) << second;
    EXPECT_EQ(steps(second), kAllPassed);
    EXPECT_GT(second["system_info"]["cpu_cores"].get<int>(), 0) << second;
    EXPECT_EQ(second["host_key_verification"], "Trusted");
}

TEST_F(TesterCommand, PasswordTestIgnoresTheKeyPathAndLeavesNoTemporarySecret) {
    auto args = key_args();
    args["username"] = SshdFixture::username(SshUser::Password);
    args["authType"] = "password";
    // No key is expected at this path, so success shows that a password login does not depend on
    // it.
    args["keyPath"] = "~/.ssh/no_such_key";
    args["password"] = SshdFixture::get().password();
    args.erase("serverId");  // left out is the same as null
    const auto r = test(args);
    EXPECT_EQ(r["success"], true) << r;
    EXPECT_EQ(steps(r), kAllPassed);
    // Looks in the vault after the test has finished: the password given for a single test must
    // not remain under this temporary name.
    EXPECT_FALSE(vc::SecretsVault::has_secret("server_temp-test_pwd"));
}

TEST_F(TesterCommand, FailuresAreAnsweredInsideTheResult) {
    ClosedPort closed;
    auto args = key_args();
    args["port"] = closed.port();
    const auto r = test(args);
    EXPECT_EQ(r["success"], false) << r;
    // The address is numeric, so the name step passes and the closed port is met at tcp. Nothing
    // after the failed step is listed, so the two entries are the whole list.
    EXPECT_EQ(steps(r), (std::vector<std::string>{"dns:success", "tcp:failed"}));
    ASSERT_TRUE(r["error"].is_object()) << r;
    EXPECT_FALSE(r["error"]["title"].get<std::string>().empty());
    EXPECT_TRUE(r["system_info"].is_null());

    auto rejected = key_args();
    // A missing key file is reported as a failed auth step within the result, just like a login
    // the server refuses, and not as an argument error.
    rejected["keyPath"] = "/nonexistent/key";
    const auto auth = test(rejected);
    EXPECT_EQ(auth["success"], false);
    EXPECT_EQ(steps(auth).back(), "auth:failed") << auth;
}

// The message names what the server turned down: the password or the key, once each.
TEST_F(TesterCommand, RejectedLoginNamesTheKindOfCredentials) {
    // The host is trusted first, so the login is what fails.
    const auto first = test(key_args());
    // The key may already be trusted when this test starts, in which case there is nothing to
    // accept. Without this step an unknown key would end the test at the banner, and auth would
    // never be reached.
    if (first["host_key_verification"].contains("NewHost")) {
        const auto fresh = first["host_key_verification"]["NewHost"];
        ASSERT_TRUE(app_->invoke("trust_host_key", json{{"host", "127.0.0.1"},
                                                        {"port", SshdFixture::get().port()},
                                                        {"keyType", fresh["key_type"]},
                                                        {"fingerprint", fresh["fingerprint"]}})
                        .ok());
    }
    const std::string pw_user = SshdFixture::username(SshUser::Password);
    // The credentials are json and not strings so that nullptr becomes a JSON null in the
    // arguments. kind is the word expected in the message.
    struct Case {
        const char* auth_type;
        json key_path, password;
        const char* kind;
    };
    const Case cases[] = {
        {"password", nullptr, "not-the-password", "password"},
        // The key user's key is not among the password user's authorised keys.
        {"private_key", SshdFixture::get().key_path(SshUser::Key), nullptr, "key"},
    };
    for (const auto& c : cases) {
        auto args = key_args();
        // Both cases log in as the password user, so the message can differ only in the kind of
        // credentials.
        args["username"] = pw_user;
        args["authType"] = c.auth_type;
        args["keyPath"] = c.key_path;
        args["password"] = c.password;
        const auto r = test(args);
        EXPECT_EQ(r["success"], false) << r;
        EXPECT_EQ(steps(r).back(), "auth:failed") << r;
        // The whole sentence is compared, so a message that named both kinds, or the wrong one,
        // would fail.
        EXPECT_EQ(r["error"]["message"], std::string("The server rejected the ") + c.kind +
                                             " credentials for user `" + pw_user + "`.")
            << r;
    }
}

// Whether the test sshd answers on the IPv6 loopback (it listens there where the machine has
// one).
bool sshd_on_ipv6_loopback() {
    const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A machine without IPv6 may already refuse the socket, which counts as no answer.
    if (fd < 0) return false;
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(SshdFixture::get().port());
    a.sin6_addr = in6addr_loopback;
    // The result is stored first because the descriptor has to be closed on both outcomes.
    const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

// An IPv6 address in brackets is the bare address at every step: the test, trusting its key,
// and the commands of a server saved with it.
// Accounts whose login works but cannot serve the console: the test names the login that
// worked and what kept the commands from running, or the expired password, never a connection
// that failed before login.
TEST_F(TesterCommand, LoginsThatWorkButCannotRunCommandsAreNamedForWhatTheyAre) {
    const auto& sshd = SshdFixture::get();
    struct Case {
        SshUser user;
        std::vector<std::string> steps;
        std::string title;
    };
    // Here the login itself succeeds and the failure belongs to the step that runs commands. The
    // expired password below differs: it stops at auth, so system_info is not listed at all.
    const std::vector<std::string> logged_in = {"dns:success", "tcp:success", "banner:success",
                                                "auth:success", "system_info:failed"};
    const std::vector<Case> cases = {
        {SshUser::ForcedCommand, logged_in, "Commands Could Not Run"},
        {SshUser::NoBase64, logged_in, "Commands Could Not Run"},
        {SshUser::ExpiredPassword,
         {"dns:success", "tcp:success", "banner:success", "auth:failed"},
         "Password Expired"},
    };
    for (const auto& c : cases) {
        const std::string user = SshdFixture::username(c.user);
        SCOPED_TRACE(user);
        json args = key_args();
        args["username"] = user;
        // key_args() describes a key login, but an expired password only matters when the password
        // is used, so this account switches all three credential fields.
        if (c.user == SshUser::ExpiredPassword) {
            args["authType"] = "password";
            args["keyPath"] = nullptr;
            args["password"] = sshd.password();
        }
        const auto r = test(args);
        EXPECT_EQ(r["success"], false);
        EXPECT_EQ(steps(r), c.steps) << r;
        EXPECT_EQ(r["error"]["title"], c.title) << r;
        // Searching the dumped result covers every text in it, the step messages as well as the
        // error.
        EXPECT_EQ(r.dump().find("failed before login"), std::string::npos) << r;
    }
}

TEST_F(TesterCommand, BracketedAddressIsBareAtEveryStep) {
    // Without an IPv6 listener the test could only fail at tcp, which would say nothing about
    // brackets, so it is skipped.
    if (!sshd_on_ipv6_loopback()) GTEST_SKIP() << "no IPv6 loopback here";
    auto args = key_args();
    args["host"] = "[::1]";
    const auto first = test(args);
    if (first["host_key_verification"].contains("NewHost")) {
        const auto fresh = first["host_key_verification"]["NewHost"];
        // The key is trusted with the brackets still on, so this command has to strip them as the
        // test does. Otherwise the key would be stored under another name and the next test would
        // not find it.
        ASSERT_TRUE(app_->invoke("trust_host_key", json{{"host", "[::1]"},
                                                        {"port", SshdFixture::get().port()},
                                                        {"keyType", fresh["key_type"]},
                                                        {"fingerprint", fresh["fingerprint"]}})
                        .ok());
    }
    const auto r = test(args);
    EXPECT_EQ(r["success"], true) << r;
    EXPECT_EQ(steps(r), kAllPassed) << r;
    EXPECT_EQ(r["host_key_verification"], "Trusted") << r;
    // The first step is the name lookup. Its message shows the host as it was looked up, so
    // "[::1]" has already become "::1" on the left side of the arrow.
    EXPECT_EQ(r["steps"][0]["message"], "Resolved `::1` -> ::1") << r;
    for (const auto& s : r["steps"]) {
        EXPECT_EQ(s["message"].get<std::string>().find('['), std::string::npos) << s;
    }
    // The key was kept under the bare address, once.
    auto known = app_->invoke("list_known_hosts", json::object());
    ASSERT_TRUE(known.ok()) << known.error().message;
    int kept = 0;
    for (const auto& k : json::parse(*known)) {
        EXPECT_NE(k["host"], "[::1]");
        if (k["host"] == "::1") ++kept;
    }
    // Exactly one entry rules out both a key stored under some other spelling and a second copy of
    // the same host.
    EXPECT_EQ(kept, 1) << *known;

    // A saved server with the bracketed address runs commands.
    auto server = SshdFixture::get().server(SshUser::Key);
    // From here the address comes from a saved server and not from the command's arguments, which
    // is a separate way for the brackets to get in.
    server.id = "ipv6-server";
    server.host = "[::1]";
    app_->save_server(server);
    auto ran =
        app_->invoke("exec_ssh_command",
                     json{{"serverId", server.id}, {"command", "echo reached"}, {"cwd", nullptr}});
    ASSERT_TRUE(ran.ok()) << ran.error().message;
    const auto out = json::parse(*ran);
    EXPECT_EQ(out["stdout"], "reached\n") << out;
    EXPECT_EQ(out["exit_code"], 0) << out;
    // A second kind of command for the same server. The processes vary by machine, so only an
    // empty list is a failure.
    auto processes = app_->invoke("get_processes", json{{"serverId", server.id}});
    ASSERT_TRUE(processes.ok()) << processes.error().message;
    EXPECT_FALSE(json::parse(*processes).empty());
}

// Arguments that cannot be decoded give an error answer, unlike connection failures, which come
// inside a result. That is why this test calls invoke and not test().
TEST_F(TesterCommand, UndecodableArgumentsAreRefusedBeforeTheTest) {
    struct Case {
        const char* key;
        json value;
    };
    // The ports lie above and below the valid range of 0 to 65535, "Password" differs from the
    // accepted "password" only by its capital, and 5 is a number where a string is needed.
    const Case cases[] = {{"port", 70000}, {"port", -1}, {"authType", "Password"}, {"host", 5}};
    for (const auto& c : cases) {
        auto args = key_args();
        args[c.key] = c.value;
        auto a = app_->invoke("test_ssh_connection", args);
        ASSERT_FALSE(a.ok()) << c.key << "=" << c.value;
        // The message must begin by naming the argument that was replaced. The other arguments are
        // good, so naming any of them would be wrong.
        EXPECT_EQ(
            a.error().message.rfind(
                std::string("invalid args `") + c.key + "` for command `test_ssh_connection`", 0),
            0u)
            << a.error().message;
    }
}

}  // namespace
