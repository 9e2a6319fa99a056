/*
 * Sends quoted words through a real /bin/sh and compares what the shell hands back with the
 * original bytes, after pinning the exact quoted form of three inputs. run_sh runs one child
 * process to its end on a private io_context, so the tests read as plain synchronous calls.
 */
#include "ssh/quote.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "util/process.hpp"

namespace {

std::string run_sh(const std::string& script) {
    boost::asio::io_context io;
    vc::proc::SpawnOptions o;
    o.program = "/bin/sh";
    o.args = {"-c", script};
    std::optional<vc::Result<vc::proc::Output>> out;
    // The lambda holds o and out by reference; that works because io.run() returns only once the
    // coroutine has finished, while both are still in scope.
    boost::asio::co_spawn(
        io, [&]() -> boost::asio::awaitable<void> { out.emplace(co_await vc::proc::run(o)); },
        boost::asio::detached);
    io.run();
    auto& r = *out;
    EXPECT_TRUE(r.ok());
    if (!r.ok()) return {};
    EXPECT_EQ(r->exit_code, 0) << r->err;
    return r->out;
}

TEST(ShellQuote, Form) {
    EXPECT_EQ(vc::shell_quote(""), "''");
    EXPECT_EQ(vc::shell_quote("abc"), "'abc'");
    // Nothing can be escaped inside single quotes, so the word is closed, an escaped quote is
    // added and a new quoted part is opened: 'it' then \' then 's'.
    EXPECT_EQ(vc::shell_quote("it's"), "'it'\\''s'");
}

TEST(ShellQuote, EveryHostileWordReachesTheShellLiterally) {
    // The process id keeps runs side by side from sharing a marker file.
    const std::string marker = "/tmp/vc_quote_test_" + std::to_string(::getpid());
    const std::vector<std::string> words = {
        "",
        "two words",
        "it's",
        "''",
        "'",
        "\"double\"",
        "$HOME",
        "${PATH}",
        "`id`",
        "$(touch " + marker + ")",
        "`touch " + marker + "`",
        "line1\nline2\n",
        "-n",
        "--help",
        "a\\b\\",
        "*",
        "~",
        "; rm -rf / #",
        "a|b&c<d>e",
        "\ttab\r",
        "caf\xC3\xA9",
        "!history",
    };
    for (const auto& w : words) {
        // The word as the only argument of printf's %s: any expansion would change the bytes.
        EXPECT_EQ(run_sh("printf %s " + vc::shell_quote(w)), w) << w;
        // And as one word: exactly one positional parameter arrives.
        EXPECT_EQ(run_sh("set -- " + vc::shell_quote(w) + "; printf %s \"$#\""), "1") << w;
    }
    EXPECT_FALSE(std::filesystem::exists(marker));
}

}  // namespace
