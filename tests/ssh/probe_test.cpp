// The system probe: the parser on recorded and edge-case outputs, and the real probe against
// the loopback sshd.
#include <sched.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>

#include "collector/proc.hpp"
#include "ssh/exec.hpp"
#include "support/async.hpp"
#include "support/fixtures.hpp"
#include "support/sshd_fixture.hpp"

using vc::SshExecutor;

namespace {

// Checks how the text printed by the remote probe becomes two records, the lasting SystemInfo and
// the momentary LiveMetrics. The parser needs no server, so it is fed a recorded output, an empty
// one and a table of short snippets that each pin down one rule. The remote tests then send the
// whole probe through sshd on this same machine, which lets them compare its answers with what
// local system calls report. The parser's first argument is the host: it becomes primary_ip, and
// the hostname as well when the output gives none.
TEST(ProbeParse, RecordedDebianOutput) {
    const auto before = vc::Timestamp::now();
    auto [info, m] = SshExecutor::parse_probe_output(
        "10.0.0.5", vc::testing::read_fixture("ssh/probe_debian12.txt"));
    EXPECT_EQ(info.hostname, "vm");
    EXPECT_EQ(info.os_name, "Debian GNU/Linux");
    EXPECT_EQ(info.os_version, "12 (bookworm)");
    EXPECT_EQ(info.kernel, "6.18.44-fc-v2633");
    EXPECT_EQ(info.arch, "x86_64");
    EXPECT_EQ(info.uptime_seconds, 1305u);
    EXPECT_EQ(info.cpu_model, "AMD EPYC");
    EXPECT_EQ(info.cpu_cores, 8u);
    // The recorded figures count units of 1024 bytes, while the record holds bytes.
    EXPECT_EQ(info.ram_total_bytes, 24682084ull * 1024);
    EXPECT_EQ(info.disk_total_bytes, 264212084ull * 1024);
    EXPECT_EQ(info.disk_used_bytes, 19498448ull * 1024);
    EXPECT_EQ(info.primary_ip, "10.0.0.5");

    // The metrics are stamped when the text is parsed, so even an old recording gets a current
    // time.
    EXPECT_GE(m.timestamp, before);
    EXPECT_FLOAT_EQ(m.cpu_percent, 100.0f);  // load 13.55 on 8 cores, held at 100
    EXPECT_EQ(m.ram_total_bytes, 24682084ull * 1024);
    // Used memory is the total minus what is available: 24682084 - 22950952 = 1731132 kB, about 7
    // percent.
    EXPECT_EQ(m.ram_used_bytes, (24682084ull - 22950952ull) * 1024);
    EXPECT_FLOAT_EQ(m.ram_percent, static_cast<float>(m.ram_used_bytes) /
                                       static_cast<float>(m.ram_total_bytes) * 100.0f);
    EXPECT_EQ(m.swap_total_bytes, 0u);  // SwapTotal is not among the first ten lines
    EXPECT_EQ(m.disk_total_bytes, 264212084ull * 1024);
    // Worked out from the used and total sizes, here about 7.38, so the fraction is kept.
    EXPECT_FLOAT_EQ(m.disk_percent, static_cast<float>(19498448ull * 1024) /
                                        static_cast<float>(264212084ull * 1024) * 100.0f);
    EXPECT_FLOAT_EQ(m.load_avg_1m, 13.55f);
    EXPECT_FLOAT_EQ(m.load_avg_5m, 9.33f);
    EXPECT_FLOAT_EQ(m.load_avg_15m, 4.70f);
    EXPECT_EQ(m.process_count, 292u);
    // A rate needs two readings some time apart; parsing one output leaves both at zero.
    EXPECT_EQ(m.net_rx_bytes_per_sec, 0u);
    EXPECT_EQ(m.net_tx_bytes_per_sec, 0u);
}

// Fields start with usable values and a line in the output only replaces them, so missing lines
// are not an error.
TEST(ProbeParse, EmptyOutputGivesTheStartingValues) {
    auto [info, m] = SshExecutor::parse_probe_output("db.example", "");
    EXPECT_EQ(info.hostname, "db.example");
    EXPECT_EQ(info.os_name, "Linux");
    EXPECT_EQ(info.os_version, "");
    EXPECT_EQ(info.kernel, "");
    EXPECT_EQ(info.arch, "x86_64");
    EXPECT_EQ(info.uptime_seconds, 0u);
    EXPECT_EQ(info.cpu_model, "Generic CPU");
    // One core and not zero, because the load is divided by this number to get cpu_percent.
    EXPECT_EQ(info.cpu_cores, 1u);
    EXPECT_EQ(info.ram_total_bytes, 0u);
    EXPECT_EQ(info.disk_total_bytes, 0u);
    EXPECT_EQ(info.disk_used_bytes, 0u);
    // The floor of the CPU figure: a load of 0 would give 0 percent and is raised to 0.5.
    EXPECT_FLOAT_EQ(m.cpu_percent, 0.5f);
    // With a total of 0 there is nothing to divide by, so the percentages stay 0.
    EXPECT_EQ(m.ram_percent, 0.0f);
    EXPECT_EQ(m.disk_percent, 0.0f);
    EXPECT_EQ(m.load_avg_1m, 0.0f);
    EXPECT_EQ(m.process_count, 0u);
}

TEST(ProbeParse, FieldRules) {
    // `text` stands for a whole probe output, and `check` looks only at the fields its rule is
    // about.
    struct Case {
        std::string text;
        std::function<void(const vc::SystemInfo&, const vc::LiveMetrics&)> check;
    };
    using I = const vc::SystemInfo&;
    using M = const vc::LiveMetrics&;
    // A core count of 0, one that is no number, or one too big for 32 bits (4294967296 is 2^32)
    // leaves the starting 1. CPU percent is the one-minute load over the cores, held between 0.5
    // and 100: 4.00 on 2 cores would be 200 and gives 100, while 0.50 on 4 gives 12.5. Uptime
    // loses its fraction, turns negative or unreadable values into 0 and stops at UINT64_MAX. A
    // repeated key counts again, so an empty second UPTIME resets the first.
    const std::vector<Case> cases = {
        {"CPU_CORES:0", [](I i, M) { EXPECT_EQ(i.cpu_cores, 1u); }},
        {"CPU_CORES:abc", [](I i, M) { EXPECT_EQ(i.cpu_cores, 1u); }},
        {"CPU_CORES:+4", [](I i, M) { EXPECT_EQ(i.cpu_cores, 4u); }},
        {"CPU_CORES:4294967296", [](I i, M) { EXPECT_EQ(i.cpu_cores, 1u); }},
        {"CPU_CORES:2\nLOADAVG_INFO:\n4.00 1.00 1.00 1/10 5",
         [](I, M m) { EXPECT_FLOAT_EQ(m.cpu_percent, 100.0f); }},
        {"CPU_CORES:2\nLOADAVG_INFO:\n0.00 1.00 1.00 1/10 5",
         [](I, M m) { EXPECT_FLOAT_EQ(m.cpu_percent, 0.5f); }},
        {"CPU_CORES:4\nLOADAVG_INFO:\n0.50 1.00 1.00 1/10 5",
         [](I, M m) { EXPECT_FLOAT_EQ(m.cpu_percent, 12.5f); }},
        {"UPTIME:12345.99", [](I i, M) { EXPECT_EQ(i.uptime_seconds, 12345u); }},
        {"UPTIME:-5", [](I i, M) { EXPECT_EQ(i.uptime_seconds, 0u); }},
        {"UPTIME:nan", [](I i, M) { EXPECT_EQ(i.uptime_seconds, 0u); }},
        {"UPTIME:1e30", [](I i, M) { EXPECT_EQ(i.uptime_seconds, UINT64_MAX); }},
        {"UPTIME:+7.5", [](I i, M) { EXPECT_EQ(i.uptime_seconds, 7u); }},
        {"UPTIME:soon", [](I i, M) { EXPECT_EQ(i.uptime_seconds, 0u); }},
        {"UPTIME:12\nUPTIME:", [](I i, M) { EXPECT_EQ(i.uptime_seconds, 0u); }},
        {"DISK_RAW:/dev/sda 4 1",
         [](I i, M m) {
             // Three columns are too few for a disk line, so it is ignored although 4 and 1 are
             // valid numbers.
             EXPECT_EQ(i.disk_total_bytes, 0u);
             EXPECT_EQ(m.disk_total_bytes, 0u);
         }},
        {"DISK_RAW:/dev/sda 4 1\nLSBLK_SIZE:5000",
         [](I i, M m) {
             // Taken as bytes: 5000 stays 5000, whereas the DISK_RAW columns are multiplied by
             // 1024.
             EXPECT_EQ(i.disk_total_bytes, 5000u);  // lsblk only for the system information
             EXPECT_EQ(m.disk_total_bytes, 0u);
             EXPECT_EQ(m.disk_percent, 0.0f);
         }},
        {"DISK_RAW:/dev/sda 4 1 3 25% /",
         [](I i, M m) {
             // 4 and 1 blocks of 1024 bytes make 4096 and 1024, and 1024 / 4096 gives the 25
             // percent.
             EXPECT_EQ(i.disk_total_bytes, 4096u);
             EXPECT_EQ(i.disk_used_bytes, 1024u);
             EXPECT_EQ(m.disk_total_bytes, 4096u);
             EXPECT_FLOAT_EQ(m.disk_percent, 25.0f);
         }},
        {"DISK_RAW:/dev/sda x 1 3 25% /",
         [](I i, M) {
             // The columns are read independently: an unreadable total becomes 0 and the used size
             // beside it still counts.
             EXPECT_EQ(i.disk_total_bytes, 0u);
             EXPECT_EQ(i.disk_used_bytes, 1024u);
         }},
        {"LSBLK_SIZE:2.74878e+11", [](I i, M) { EXPECT_EQ(i.disk_total_bytes, 0u); }},
        {"ARCH: aarch64", [](I i, M) { EXPECT_EQ(i.arch, " aarch64"); }},
        {"ARCH:   ", [](I i, M) { EXPECT_EQ(i.arch, "x86_64"); }},
        {"   KERNEL: 6.1.0  \r", [](I i, M) { EXPECT_EQ(i.kernel, "6.1.0"); }},
        {"x KERNEL:6.1.0", [](I i, M) { EXPECT_EQ(i.kernel, ""); }},
        {"HOSTNAME:", [](I i, M) { EXPECT_EQ(i.hostname, "h"); }},
        {"MEM_INFO:\nMemTotal: 100 kB\nBuffers: 5 kB\nMemAvailable: 25 kB\nSwapTotal: 10 kB\n"
         "SwapFree: 4 kB",
         [](I i, M m) {
             // Used memory is 100 - 25 = 75 kB and used swap 10 - 4 = 6 kB; the Buffers line
             // between them changes nothing. In the next case MemAvailable is not collected and
             // counts as 0, so the whole 100 kB appear as used.
             EXPECT_EQ(i.ram_total_bytes, 102400u);
             EXPECT_EQ(m.ram_used_bytes, 75u * 1024);
             EXPECT_FLOAT_EQ(m.ram_percent, 75.0f);
             EXPECT_EQ(m.swap_total_bytes, 10u * 1024);
             EXPECT_EQ(m.swap_used_bytes, 6u * 1024);
         }},
        // A key line ends the memory section: later Mem lines are not collected.
        {"MEM_INFO:\nMemTotal: 100 kB\nKERNEL:k\nMemAvailable: 25 kB",
         [](I, M m) { EXPECT_EQ(m.ram_used_bytes, 100u * 1024); }},
        {"LOADAVG_INFO:\n===SYSINFO_END===",
         [](I, M m) {
             // The end marker closes the section and is not taken for the load line.
             EXPECT_EQ(m.load_avg_1m, 0.0f);
             EXPECT_EQ(m.process_count, 0u);
         }},
        {"LOADAVG_INFO:\n\n1.5 2.5 3.5 2/300 9\n9.9 9.9 9.9 1/1 1",
         [](I, M m) {
             // Blank lines are skipped and the first line with text is used, so the 9.9 line has
             // no effect. The process count is the number after the slash in 2/300.
             EXPECT_FLOAT_EQ(m.load_avg_1m, 1.5f);
             EXPECT_EQ(m.process_count, 300u);
         }},
        {"LOADAVG_INFO:\n1.0 1 1 1/1 1\nLOADAVG_INFO:\n2.0 2 2 2/2 2",
         [](I, M m) { EXPECT_FLOAT_EQ(m.load_avg_1m, 2.0f); }},
        {std::string("HOSTNAME:caf\xC3\xA9\n"),
         [](I i, M) { EXPECT_EQ(i.hostname, "caf\xC3\xA9"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The host "h" is what the case with an empty HOSTNAME expects to get back.
        auto [info, m] = SshExecutor::parse_probe_output("h", c.text);
        c.check(info, m);
    }
}

// Only the tests in this class ask for the sshd fixture; the parser tests stand outside it and run
// without a server.
class ProbeRemote : public ::testing::Test {
protected:
    static void SetUpTestSuite() { vc::test::SshdFixture::get(); }
};

TEST_F(ProbeRemote, LoopbackHostIsDescribedSanely) {
    auto& fx = vc::test::SshdFixture::get();
    auto r = vc::test::run_async(SshExecutor::probe_server(fx.server(vc::test::SshUser::Key)));
    ASSERT_TRUE(r.ok()) << r.error().message;
    const auto& [info, m] = *r;
    // Zero-filled, with one byte held back in the call, so the name is terminated even if it had
    // to be cut.
    char host[256] = {};
    ::gethostname(host, sizeof(host) - 1);
    utsname u{};
    ::uname(&u);
    EXPECT_EQ(info.hostname, host);
    EXPECT_EQ(info.kernel, u.release);
    EXPECT_EQ(info.arch, u.machine);
    // `nproc` counts the processors the remote shell may run on, as the fixture's sshd inherits
    // them from this process; a pinned or confined run has fewer than the machine.
    cpu_set_t usable;
    CPU_ZERO(&usable);
    // Pid 0 means the calling thread. The set is read only after this check, since a failed call
    // would leave it empty.
    ASSERT_EQ(::sched_getaffinity(0, sizeof(usable), &usable), 0);
    EXPECT_EQ(info.cpu_cores, static_cast<unsigned>(CPU_COUNT(&usable)));
    // The address that was connected to, as in the parser tests, and not one looked up on the
    // remote side.
    EXPECT_EQ(info.primary_ip, "127.0.0.1");
    // These figures change from moment to moment and differ between machines, so only their bounds
    // can be checked.
    EXPECT_GT(info.uptime_seconds, 0u);
    EXPECT_GT(info.ram_total_bytes, 0u);
    EXPECT_GT(info.disk_total_bytes, 0u);
    EXPECT_GT(m.ram_percent, 0.0f);
    EXPECT_LE(m.ram_percent, 100.0f);
    // 0.5 and 100 are the limits the parser itself puts on this value.
    EXPECT_GE(m.cpu_percent, 0.5f);
    EXPECT_LE(m.cpu_percent, 100.0f);
    EXPECT_GT(m.process_count, 0u);
}

TEST_F(ProbeRemote, FailedLoginIsAnError) {
    auto& fx = vc::test::SshdFixture::get();
    auto r = vc::test::run_async(
        SshExecutor::probe_server(fx.server(vc::test::SshUser::Password)));  // nothing stored
    ASSERT_FALSE(r.ok());
    // 255 is the status ssh uses for its own errors, here the refused login, and ssh's message
    // follows the colon.
    EXPECT_TRUE(r.error().message.starts_with("SSH probe failed with exit code 255: "))
        << r.error().message;
    EXPECT_NE(r.error().message.find("Permission denied"), std::string::npos);
}

}  // namespace
