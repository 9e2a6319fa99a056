// The real window under a virtual X server: the test re-runs itself on an Xvfb of its own, where
// the WindowInXvfb cases start the console with a private HOME, configuration and runtime
// directory and look at it through its self-check hook.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "protocol/records.hpp"
#include "shell/assets.hpp"
#include "store/db.hpp"
#include "support/app_process.hpp"
#include "support/fixtures.hpp"
#include "support/sshd_fixture.hpp"
#include "support/store_files.hpp"

namespace vc {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

bool inside_xvfb() {
    const char* v = std::getenv("VC_WINDOW_TEST_INNER");
    return v && std::string(v) == "1";
}

bool on_path(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string rest = path ? path : "";
    while (!rest.empty()) {
        const auto colon = rest.find(':');
        const std::string dir = rest.substr(0, colon);
        if (!dir.empty() && access((dir + "/" + program).c_str(), X_OK) == 0) return true;
        if (colon == std::string::npos) break;
        rest.erase(0, colon + 1);
    }
    return false;
}

// One outer test per window case, each on an X server of its own, so the runner can run them side
// by side. The server picks a free display itself and says which (-displayfd): fixed numbers, or
// xvfb-run's search of lock files, collide with a server that another case or run has not yet
// finished closing. -noreset keeps the server whole between the console starts of one case;
// otherwise the last client leaving resets it and the next start may find no display.
const char* const kWindowCases[] = {
    "ShowsThePageAndAnswersThroughTheBridge",    "DrawsTheFleetDashboard",
    "PlainFileWhereTheDataDirectoryShouldBe",    "OpensATerminalAndDrawsThePrompt",
    "EveryByteOfTwentyFloodsReachesThePage",     "TheStoreIsWholeInDataDbAfterEveryExit",
    "AStoreThatCannotBeReadIsKeptAsideAndSaidSo",
    "AJournalOrVaultThatCannotBeReadIsKeptAsideAndSaidSo",
    "AReloadEndsThePagesTerminalSessions"};

class Window : public ::testing::TestWithParam<int> {};

TEST_P(Window, UnderXvfb) {
    if (inside_xvfb()) GTEST_SKIP() << "this is the inner run";
    if (!on_path("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
    auto xvfb = test::AppProcess::start({"Xvfb", "-displayfd", "1", "-noreset", "-nolisten", "tcp",
                                         "-screen", "0", "1280x800x24"},
                                        {});
    const auto display = xvfb.read_line_with_prefix("");
    ASSERT_TRUE(display && !display->empty()) << "Xvfb did not start: " << xvfb.stderr_text();
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    auto p = test::AppProcess::start(
        {self, std::string("--gtest_filter=WindowInXvfb.") + kWindowCases[GetParam()]},
        // Mesa's software GL draws the window's frames here, with a
        // thread per processor by default; with two it spent about
        // a fifth less processor time on the floods case.
        {{"VC_WINDOW_TEST_INNER", "1"},
         {"LP_NUM_THREADS", "2"},
         {"DISPLAY", ":" + *display},
         {"XAUTHORITY", "\x01unset"},
         {"WAYLAND_DISPLAY", "\x01unset"}});
    bool ran_one = false;
    while (auto line = p.read_line_with_prefix("")) {
        std::cout << "  | " << *line << "\n";
        // A case name that matches nothing would pass without running anything.
        if (line->find("1 test from 1 test suite ran.") != std::string::npos) ran_one = true;
    }
    const int status = p.wait();
    std::cout << p.stderr_text();
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(ran_one) << kWindowCases[GetParam()] << " did not run";
    xvfb.terminate();
    xvfb.wait();
}

INSTANTIATE_TEST_SUITE_P(Case, Window,
                         ::testing::Range(0, static_cast<int>(std::size(kWindowCases))),
                         [](const ::testing::TestParamInfo<int>& param) {
                             return std::string(kWindowCases[param.param]);
                         });

struct KeptAsideStart;

class WindowInXvfb : public ::testing::Test {
protected:
    void SetUp() override {
        if (!inside_xvfb()) GTEST_SKIP() << "runs on the outer case's Xvfb only";
        for (const char* d : {"home", "cfg", "run"}) fs::create_directories(dir_.sub(d));
        fs::permissions(dir_.sub("run"), fs::perms::owner_all);
    }

    std::map<std::string, std::string> env() const {
        return {{"HOME", dir_.sub("home")},
                {"XDG_CONFIG_HOME", dir_.sub("cfg")},
                {"XDG_RUNTIME_DIR", dir_.sub("run")},
                {"XDG_DATA_HOME", dir_.sub("home/.local/share")},
                {"XDG_CACHE_HOME", dir_.sub("home/.cache")},
                {"VC_SELF_CHECK", "\x01unset"},
                // No accessibility bus here: without this GTK warns on standard error first.
                {"NO_AT_BRIDGE", "1"},
                {"DBUS_SESSION_BUS_ADDRESS", "\x01unset"}};
    }

    static std::string app() { return vc::testing::bin_dir() + "/veltor-console"; }

    // The private HOME's ~/.ssh/known_hosts lists the loopback sshd's host key, as the
    // fixture's own HOME does, so the console's ssh trusts it.
    void trust_sshd_host_key() const {
        const fs::path ssh_dir = fs::path(dir_.sub("home")) / ".ssh";
        fs::create_directories(ssh_dir);
        fs::copy_file(test::SshdFixture::get().known_hosts(), ssh_dir / "known_hosts",
                      fs::copy_options::overwrite_existing);
    }

    // The loopback sshd's `user` as the page saves a server: by key for the key user, by
    // password otherwise.
    static json sshd_server(test::SshUser user, const std::string& name) {
        auto& sshd = test::SshdFixture::get();
        const ServerConfig srv = sshd.server(user);
        const bool by_key = user == test::SshUser::Key;
        return {{"id", srv.id},
                {"name", name},
                {"host", srv.host},
                {"port", srv.port},
                {"username", srv.username},
                {"auth_type", by_key ? "private_key" : "password"},
                {"key_path", by_key ? json(sshd.key_path(user)) : json(nullptr)},
                {"group_name", nullptr},
                {"color_tag", nullptr},
                {"pinned", false},
                {"os_type", nullptr},
                {"created_at", "2026-01-01T00:00:00Z"},
                {"last_accessed_at", nullptr}};
    }

    void start_keeping_aside(const std::vector<KeptAsideStart>& starts);

    test::TempDir dir_;
};

constexpr const char* kWholeScreen = "1280x800+0+0";
long pixels_unlike(const fs::path& shot, const std::string& colour, const fs::path& scratch,
                   const std::string& region = kWholeScreen);
long keep_drawn_screenshot(const std::string& name, const std::string& ground,
                           const fs::path& scratch, const std::string& region, long at_least);

TEST_F(WindowInXvfb, ShowsThePageAndAnswersThroughTheBridge) {
    if (shell::embedded_assets().asset_count == 0) GTEST_SKIP() << "web app not built";
    auto e = env();
    e["VC_SELF_CHECK"] = "1";
    auto first = test::AppProcess::start({app()}, e);
    const auto line = first.read_line_with_prefix("VC_SELF_CHECK ");
    ASSERT_TRUE(line) << first.stderr_text();
    const json report = json::parse(*line);
    const json& page = report["page"];
    const json& window = report["window"];

    EXPECT_EQ(window["title"], "Veltor Console");
    EXPECT_EQ(window["inner_width"], 1280);
    EXPECT_EQ(window["inner_height"], 800);
    EXPECT_EQ(window["visible"], true);
    EXPECT_EQ(page["location"], "vc://localhost/index.html");
    EXPECT_EQ(page["title"], "Veltor Console");
    EXPECT_EQ(page["inner_width"], 1280);
    EXPECT_EQ(page["inner_height"], 800);
    // The real bridge: ping answers, an unknown name and a refused shell call are rejected.
    EXPECT_EQ(page["ping"], "pong");
    EXPECT_EQ(page["unknown_error"], "command no_such_command not found");
    EXPECT_EQ(page["refused_error"],
              "shell operation plugin:fs|write_file is not allowed for this page");
    // Nesting past the limit is refused while parsing, so the window survives it and answers;
    // half of an emoji is read as U+FFFD.
    EXPECT_EQ(page["deep"], "error invalid request: nested more than 128 levels deep");
    EXPECT_EQ(page["unclosed"], "error invalid request: nested more than 128 levels deep");
    EXPECT_EQ(page["half_emoji"], "ok pong");
    // The page loaded under the policy: nothing was blocked, and the policy is in force.
    EXPECT_EQ(page["violations"], json::array()) << page.dump();
    EXPECT_EQ(page["errors"], json::array()) << page.dump();
    EXPECT_EQ(page["eval_blocked"], true);
    EXPECT_EQ(page["stayed_on_page"], true);
    // A terminal event went from the backend's emitter to the page's listener.
    EXPECT_EQ(page["events"],
              json::array({{{"event", "terminal-output"},
                            {"id", page["event_id"]},
                            {"payload", {{"tab_id", "tab-check"}, {"data", "hello\r\n"}}}}}));
    EXPECT_GE(page["root_children"].get<int>(), 1) << "the app did not mount into #root";

    // The page has drawn (the report waits two frames): keep a picture of it.
    const fs::path artifacts = fs::path(vc::testing::bin_dir()).parent_path() / "artifacts";
    fs::create_directories(artifacts);
    const fs::path shot = artifacts / "window.png";
    fs::remove(shot);
    auto import = test::AppProcess::start({"import", "-window", "root", shot.string()}, {});
    EXPECT_EQ(import.wait(), 0) << import.stderr_text();
    // Drawn, not blank: whichever step of the splash is on screen, its wordmark and text stand
    // out from the page's background (a blank window has none; the splash about 2,500 pixels).
    auto corner = test::AppProcess::start(
        {"convert", shot.string(), "-format", "ground=%[pixel:p{5,5}]\n", "info:"}, {});
    const std::string ground = corner.read_line_with_prefix("ground=").value_or("");
    ASSERT_EQ(corner.wait(), 0) << corner.stderr_text();
    const long drawn = pixels_unlike(shot, ground, dir_.path());
    EXPECT_GT(drawn, 1000) << "hardly anything drawn over " << ground;

    // A second launch hands over to the first and leaves without touching any database: with
    // a configuration directory of its own, nothing appears there.
    auto e2 = env();
    e2["XDG_CONFIG_HOME"] = dir_.sub("second-cfg");
    auto second = test::AppProcess::start({app()}, e2);
    EXPECT_EQ(second.wait(), 0) << second.stderr_text();
    EXPECT_FALSE(fs::exists(dir_.sub("second-cfg")));
    EXPECT_TRUE(first.running());
    EXPECT_TRUE(fs::is_regular_file(dir_.sub("cfg/com.tamsolv.desktop/data.db")));
    first.terminate();
    first.wait();
}

// Keeps a picture of the screen under build/artifacts once the page shows in it (at least
// `at_least` pixels of `region` unlike the page's background `ground`), and answers how many
// there are. The page has drawn its frames when it reports, but the window shows them a little
// later (the web process hands them on): a picture still of the splash, or of none, is taken
// again.
long keep_drawn_screenshot(const std::string& name, const std::string& ground,
                           const fs::path& scratch, const std::string& region, long at_least) {
    const fs::path artifacts = fs::path(vc::testing::bin_dir()).parent_path() / "artifacts";
    fs::create_directories(artifacts);
    const fs::path shot = artifacts / name;
    fs::remove(shot);
    long unlike = 0;
    for (int attempt = 0; attempt < 50; ++attempt) {
        if (attempt > 0) usleep(200 * 1000);
        auto import = test::AppProcess::start({"import", "-window", "root", shot.string()}, {});
        EXPECT_EQ(import.wait(), 0) << import.stderr_text();
        unlike = pixels_unlike(shot, ground, scratch, region);
        if (unlike >= at_least) break;
    }
    return unlike;
}

// Pixels of a screenshot (of its `region`, "WxH+X+Y") that differ from one colour (beyond a
// small fuzz), as ImageMagick's compare counts them; -1 when it cannot tell.
long pixels_unlike(const fs::path& shot, const std::string& colour, const fs::path& scratch,
                   const std::string& region) {
    const fs::path ground = scratch / "ground.png";
    auto make = test::AppProcess::start(
        {"convert", "-size", region.substr(0, region.find('+')), "xc:" + colour, ground.string()},
        {});
    if (make.wait() != 0) return -1;
    auto cmp =
        test::AppProcess::start({"compare", "-metric", "AE", "-fuzz", "2%",
                                 shot.string() + "[" + region + "]", ground.string(), "null:"},
                                {});
    cmp.wait();
    try {
        return std::stol(cmp.stderr_text());
    } catch (...) {
        return -1;
    }
}

TEST_F(WindowInXvfb, DrawsTheFleetDashboard) {
    if (shell::embedded_assets().asset_count == 0) GTEST_SKIP() << "web app not built";
    {
        fs::create_directories(dir_.sub("cfg/com.tamsolv.desktop"));
        auto db = Database::open(dir_.sub("cfg/com.tamsolv.desktop/data.db"));
        ASSERT_TRUE(db.ok()) << db.error().message;
        // Loopback, on a port nothing serves: the card is drawn and its probe fails at once.
        auto server = ServerConfig::from_command(
            "save_server", "server",
            json{{"server", json{{"id", "window-1"},
                                 {"name", "Window check"},
                                 {"host", "127.0.0.1"},
                                 {"port", 1},
                                 {"username", "ops"},
                                 {"auth_type", "password"},
                                 {"pinned", false},
                                 {"created_at", "2026-01-02T03:04:05Z"}}}});
        ASSERT_TRUE(server.ok()) << server.error().message;
        ASSERT_TRUE(db.value().save_server(server.value()).ok());
    }
    auto e = env();
    e["VC_SELF_CHECK"] = "1";
    e["VC_SELF_CHECK_SETTLE"] = "1";
    auto window = test::AppProcess::start({app()}, e);
    const auto line = window.read_line_with_prefix("VC_SELF_CHECK ");
    ASSERT_TRUE(line) << window.stderr_text();
    const json page = json::parse(*line)["page"];
    EXPECT_EQ(page["splash_gone"], true) << page.dump();
    EXPECT_EQ(page["main_heading"], "Server Fleet") << page.dump();
    EXPECT_EQ(page["cards"], 1) << page.dump();
    EXPECT_EQ(page["errors"], json::array()) << page.dump();
    EXPECT_EQ(page["violations"], json::array()) << page.dump();

    // The picture, against the page's own background: a blank or unpainted window is either
    // all background or none of it; the dashboard is mostly background with its chrome and card.
    const std::string ground = page.value("background", std::string());
    ASSERT_FALSE(ground.empty()) << page.dump();
    const long total = 1280L * 800L;
    const long unlike = keep_drawn_screenshot("window-dashboard.png", ground, dir_.path(),
                                              kWholeScreen, total / 50);
    EXPECT_GE(unlike, total / 50) << "hardly anything drawn over " << ground;
    EXPECT_LT(unlike, total / 2) << "the page background " << ground << " is not what shows";
    window.terminate();
    window.wait();
}

// Keeps a picture of the screen under build/artifacts.
void keep_screenshot(const std::string& name) {
    const fs::path artifacts = fs::path(vc::testing::bin_dir()).parent_path() / "artifacts";
    fs::create_directories(artifacts);
    const fs::path shot = artifacts / name;
    fs::remove(shot);
    auto import = test::AppProcess::start({"import", "-window", "root", shot.string()}, {});
    EXPECT_EQ(import.wait(), 0) << import.stderr_text();
}

// The start cannot go on: the reason and the file in a window (a user started from a menu sees
// no standard error), and then the exit as before.
TEST_F(WindowInXvfb, PlainFileWhereTheDataDirectoryShouldBe) {
    std::ofstream(dir_.sub("cfg/com.tamsolv.desktop")) << "not a directory";
    auto e = env();
    e["VC_SELF_CHECK"] = "1";
    auto p = test::AppProcess::start({app()}, e);
    const auto line = p.read_line_with_prefix("VC_SELF_CHECK_DIALOG ");
    ASSERT_TRUE(line) << p.stderr_text();
    const json dialog = json::parse(*line);
    EXPECT_EQ(dialog["kind"], "error");
    EXPECT_EQ(dialog["title"], "Veltor Console cannot start");
    EXPECT_EQ(dialog["text"], "Failed to open SQLite database");
    EXPECT_TRUE(dialog["detail"].get<std::string>().ends_with(
        "\n\nFile: " + dir_.sub("cfg/com.tamsolv.desktop/data.db")))
        << dialog.dump();
    // The window has mapped the dialog by the time it is drawn; a picture a moment later.
    usleep(700 * 1000);
    keep_screenshot("window-start-failed.png");
    // Closing it (here: the end signal, which closes it as a click would) ends the start.
    p.terminate();
    const int status = p.wait();
    const std::string err = p.stderr_text();
    EXPECT_EQ(status, 101);
    EXPECT_EQ(err.rfind("Failed to open SQLite database: ", 0), 0u) << err;
}

json server_record(const std::string& id) {
    return {{"id", id},
            {"name", "Kept " + id},
            {"host", "127.0.0.1"},
            {"port", 1},
            {"username", "ops"},
            {"auth_type", "password"},
            {"key_path", nullptr},
            {"group_name", nullptr},
            {"color_tag", nullptr},
            {"pinned", false},
            {"os_type", "linux"},
            {"created_at", "2026-01-02T03:04:05Z"},
            {"last_accessed_at", nullptr}};
}

// The servers a copy of data.db alone holds (the journal beside it left behind, as a backup
// of the file the README names would).
std::vector<std::string> servers_in_copy(const fs::path& db, const fs::path& scratch) {
    fs::create_directories(scratch);
    const fs::path copy = scratch / "data.db";
    fs::copy_file(db, copy, fs::copy_options::overwrite_existing);
    auto opened = Database::open(copy.string());
    EXPECT_TRUE(opened.ok()) << opened.error().message;
    std::vector<std::string> ids;
    if (!opened.ok()) return ids;
    auto servers = opened->get_servers();
    EXPECT_TRUE(servers.ok()) << servers.error().message;
    if (servers.ok()) {
        for (const auto& s : *servers) ids.push_back(s.id);
    }
    return ids;
}

// Saved through the page, then the window closed, ended by SIGTERM, ended by SIGINT: each
// time data.db on its own holds every server saved so far, and no journal is left beside it.
TEST_F(WindowInXvfb, TheStoreIsWholeInDataDbAfterEveryExit) {
    if (shell::embedded_assets().asset_count == 0) GTEST_SKIP() << "web app not built";
    const fs::path db = dir_.sub("cfg/com.tamsolv.desktop/data.db");
    struct Run {
        const char* how;
        std::vector<std::string> ids;
        int signal;  // 0: the window closes itself after the report
    };
    const Run runs[] = {{"window closed", {"w1", "w2"}, 0},
                        {"SIGTERM", {"t1"}, SIGTERM},
                        {"SIGINT", {"i1"}, SIGINT}};
    std::vector<std::string> expected;
    int n = 0;
    for (const auto& r : runs) {
        SCOPED_TRACE(r.how);
        json servers = json::array();
        for (const auto& id : r.ids) servers.push_back(server_record(id));
        auto e = env();
        e["VC_SELF_CHECK"] = "1";
        e["VC_SELF_CHECK_SERVERS"] = servers.dump();
        if (r.signal == 0) e["VC_SELF_CHECK_EXIT"] = "1";
        auto window = test::AppProcess::start({app()}, e);
        const auto line = window.read_line_with_prefix("VC_SELF_CHECK ");
        ASSERT_TRUE(line) << window.stderr_text();
        const json page = json::parse(*line)["page"];
        EXPECT_EQ(page["saved"], r.ids.size()) << page.dump();
        if (r.signal != 0) ::kill(window.pid(), r.signal);
        EXPECT_EQ(window.wait(), 0) << window.stderr_text();
        expected.insert(expected.end(), r.ids.begin(), r.ids.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_FALSE(fs::exists(db.string() + "-wal"));
        auto found = servers_in_copy(db, dir_.sub("copy-" + std::to_string(++n)));
        std::sort(found.begin(), found.end());
        EXPECT_EQ(found, expected);
    }
}

// A start that finds something to keep aside: the files it makes, and what the window says.
struct KeptAsideStart {
    const char* what;
    std::function<void(const fs::path& data_dir, const fs::path& vault_dir)> make;
    std::string text;    // the notice's message
    std::string reason;  // how its detail begins
    int cards;           // the servers the fleet then shows
    std::string picture;
};

// Each start in a fresh data directory and vault: the notice is a warning with the reason and
// every file kept aside, each of which holds what was there, byte for byte; the page then
// settles on the fleet the start went on with.
void WindowInXvfb::start_keeping_aside(const std::vector<KeptAsideStart>& starts) {
    const fs::path dir = dir_.sub("cfg/com.tamsolv.desktop");
    const fs::path vault_dir = dir_.sub("home/.tamsolv");
    const auto files_in = [](const fs::path& d) {
        std::map<std::string, std::string> files;
        for (const auto& f : fs::directory_iterator(d)) {
            if (fs::is_regular_file(f.path())) {
                files[f.path().filename()] = test::file_bytes(f.path());
            }
        }
        return files;
    };
    for (const auto& start : starts) {
        SCOPED_TRACE(start.what);
        fs::remove_all(dir);
        fs::remove_all(vault_dir);
        fs::create_directories(dir);
        fs::create_directories(vault_dir);
        start.make(dir, vault_dir);
        std::map<std::string, std::string> before = files_in(dir);
        before.merge(files_in(vault_dir));

        auto e = env();
        e["VC_SELF_CHECK"] = "1";
        e["VC_SELF_CHECK_SETTLE"] = "1";
        auto window = test::AppProcess::start({app()}, e);
        const auto said = window.read_line_with_prefix("VC_SELF_CHECK_DIALOG ");
        ASSERT_TRUE(said) << window.stderr_text();
        const json dialog = json::parse(*said);
        EXPECT_EQ(dialog["kind"], "warning");
        EXPECT_EQ(dialog["title"], "Veltor Console");
        EXPECT_EQ(dialog["text"], start.text);
        const std::string detail = dialog["detail"];
        EXPECT_EQ(detail.rfind(start.reason, 0), 0u) << detail;
        const auto line = window.read_line_with_prefix("VC_SELF_CHECK ");
        ASSERT_TRUE(line) << window.stderr_text();
        const json page = json::parse(*line)["page"];
        EXPECT_EQ(page["splash_gone"], true) << page.dump();
        EXPECT_EQ(page["cards"], start.cards) << page.dump();
        EXPECT_EQ(page["errors"], json::array()) << page.dump();
        if (!start.picture.empty()) {
            // The page behind the notice, not only the notice: the wordmark in its corner.
            const std::string ground = page.value("background", std::string());
            EXPECT_GE(keep_drawn_screenshot(start.picture, ground, dir_.path(), "220x40+0+0", 200),
                      200)
                << "the page is not drawn behind the notice";
        }
        window.terminate();
        EXPECT_EQ(window.wait(), 0);

        // What the notice names is all that was kept, and holds what was there.
        std::vector<fs::path> kept = test::kept_aside(dir);
        for (const auto& f : fs::directory_iterator(vault_dir)) {
            if (f.path().filename().string().starts_with("vault.dat.corrupt-")) {
                kept.push_back(f.path());
            }
        }
        EXPECT_FALSE(kept.empty());
        for (const auto& k : kept) {
            const std::string name = k.filename();
            const std::string was =
                name.ends_with("-wal") ? "data.db-wal" : name.substr(0, name.find(".corrupt-"));
            EXPECT_NE(detail.find(k.string()), std::string::npos) << detail;
            ASSERT_TRUE(before.contains(was)) << k;
            EXPECT_EQ(test::file_bytes(k), before[was]) << k;
        }
    }
}

// A journal with a damaged frame before committed ones, a file that is no database, another
// program's database: each start keeps the files aside, says so in a window with where they
// went, and shows an empty fleet.
TEST_F(WindowInXvfb, AStoreThatCannotBeReadIsKeptAsideAndSaidSo) {
    if (shell::embedded_assets().asset_count == 0) GTEST_SKIP() << "web app not built";
    const std::string cannot_be_read = "The saved data could not be read";
    start_keeping_aside({
        {"damaged journal frame",
         [](const fs::path& dir, const fs::path&) {
             test::leave_store_in_journal(dir / "data.db", {}, test::numbered_ids("lost", 30));
             const auto frames = test::journal_frames(dir / "data.db-wal");
             test::flip_byte(dir / "data.db-wal", frames.page_byte(frames.count / 2));
         },
         cannot_be_read, "The journal data.db-wal is damaged: frame ", 0,
         "window-store-kept-aside.png"},
        {"no database",
         [](const fs::path& dir, const fs::path&) {
             test::write_bytes(dir / "data.db", std::string(8192, 'x'));
         },
         cannot_be_read, "data.db is not an SQLite database.", 0, ""},
        {"another program's database",
         [](const fs::path& dir, const fs::path&) {
             test::run_sql(dir / "data.db", test::kForeignTables);
         },
         cannot_be_read,
         "data.db was written by another program: its tables are not the console's.", 0,
         "window-store-foreign.png"},
    });
}

// A journal whose header does not check goes aside alone and the fleet of data.db is shown; a
// vault that cannot be decoded goes aside at the start, not at the next saved password.
TEST_F(WindowInXvfb, AJournalOrVaultThatCannotBeReadIsKeptAsideAndSaidSo) {
    if (shell::embedded_assets().asset_count == 0) GTEST_SKIP() << "web app not built";
    start_keeping_aside({
        {"damaged journal header",
         [](const fs::path& dir, const fs::path&) {
             test::leave_store_in_journal(dir / "data.db", test::numbered_ids("kept", 3),
                                          test::numbered_ids("late", 2));
             test::flip_byte(dir / "data.db-wal", 24);
         },
         "Recent changes to the saved data may be missing",
         "The journal data.db-wal is damaged: its header does not check.", 3,
         "window-store-journal-kept-aside.png"},
        {"undecodable vault",
         [](const fs::path&, const fs::path& vault_dir) {
             test::write_bytes(vault_dir / "vault.dat", "written with another scrambling key");
         },
         "The saved passwords could not be read", "vault.dat cannot be decoded", 0,
         "window-vault-kept-aside.png"},
    });
}

// A terminal in the real window: a key user of the loopback sshd saved through the page, its
// terminal opened from the sidebar, the shell's prompt drawn; the picture is kept.
TEST_F(WindowInXvfb, OpensATerminalAndDrawsThePrompt) {
    if (shell::embedded_assets().asset_count == 0) GTEST_SKIP() << "web app not built";
    // Puts the fixture's `ssh` wrapper (its own known_hosts) first on PATH for the app. This
    // changes the test process's environment for good, so the case comes last.
    trust_sshd_host_key();
    const json server = sshd_server(test::SshUser::Key, "Window check");
    auto e = env();
    e["VC_SELF_CHECK"] = "1";
    e["VC_SELF_CHECK_TERMINAL"] = json{{"server", server}}.dump();
    auto window = test::AppProcess::start({app()}, e);
    const auto line = window.read_line_with_prefix("VC_SELF_CHECK ");
    ASSERT_TRUE(line) << window.stderr_text();
    const json page = json::parse(*line)["page"];
    const std::string prompt = page.value("prompt", "");
    EXPECT_EQ(prompt.rfind(server["username"].get<std::string>() + "@", 0), 0u) << page.dump();
    EXPECT_TRUE(prompt.ends_with("$ ")) << page.dump();
    EXPECT_GT(page["size"]["cols"].get<int>(), 80) << page.dump();
    EXPECT_EQ(page["errors"], json::array()) << page.dump();

    const fs::path artifacts = fs::path(vc::testing::bin_dir()).parent_path() / "artifacts";
    fs::create_directories(artifacts);
    const fs::path shot = artifacts / "window-terminal.png";
    fs::remove(shot);
    auto import = test::AppProcess::start({"import", "-window", "root", shot.string()}, {});
    EXPECT_EQ(import.wait(), 0) << import.stderr_text();
    // Drawn, not blank: whichever step of the splash is on screen, its wordmark and text stand
    // out from the page's background (a blank window has none; the splash about 2,500 pixels).
    auto corner = test::AppProcess::start(
        {"convert", shot.string(), "-format", "ground=%[pixel:p{5,5}]\n", "info:"}, {});
    const std::string ground = corner.read_line_with_prefix("ground=").value_or("");
    ASSERT_EQ(corner.wait(), 0) << corner.stderr_text();
    const long drawn = pixels_unlike(shot, ground, dir_.path());
    EXPECT_GT(drawn, 1000) << "hardly anything drawn over " << ground;
    window.terminate();
    window.wait();
}

// Twenty terminals flooding at once through the window's event path: every byte of every tab
// reaches the page's listener, none dropped on the way, whatever the page's pace, and while the
// listener holds the first tab the others run to their end. The window shows the terminal view
// in the light theme meanwhile; its picture is kept.
TEST_F(WindowInXvfb, EveryByteOfTwentyFloodsReachesThePage) {
    if (shell::embedded_assets().asset_count == 0) GTEST_SKIP() << "web app not built";
    trust_sshd_host_key();
    const json server = sshd_server(test::SshUser::Key, "Window floods");
    constexpr int kFloods = 20;
    constexpr long kBytes = 5L * 1024 * 1024;
    auto e = env();
    e["VC_SELF_CHECK"] = "1";
    e["VC_SELF_CHECK_TERMINAL"] =
        json{{"server", server},
             {"theme", "light"},
             {"floods", {{"count", kFloods}, {"bytes", kBytes}, {"hold", true}}}}
            .dump();
    auto window = test::AppProcess::start({app()}, e);
    const auto line = window.read_line_with_prefix("VC_SELF_CHECK ");
    ASSERT_TRUE(line) << window.stderr_text();
    const json page = json::parse(*line)["page"];
    ASSERT_TRUE(page.contains("floods")) << page.dump();
    ASSERT_EQ(page["floods"].size(), static_cast<std::size_t>(kFloods)) << page.dump();
    for (const auto& [tab, lines] : page["floods"].items()) {
        EXPECT_EQ(lines.get<long>(), kBytes / 2) << tab;
    }
    EXPECT_EQ(page.value("others_ended_while_held", false), true) << page.dump();
    EXPECT_EQ(page["errors"], json::array()) << page.dump();
    std::cout << "  20 floods of 5 MiB through the window: " << page.value("flood_seconds", 0.0)
              << " s\n";
    const fs::path artifacts = fs::path(vc::testing::bin_dir()).parent_path() / "artifacts";
    fs::create_directories(artifacts);
    const fs::path shot = artifacts / "window-terminal-light.png";
    fs::remove(shot);
    auto import = test::AppProcess::start({"import", "-window", "root", shot.string()}, {});
    EXPECT_EQ(import.wait(), 0) << import.stderr_text();
    window.terminate();
    window.wait();
}

// A reload replaces the page that had a terminal open: its session ends, ssh and askpass with
// it, instead of running on for a page that no longer exists.
TEST_F(WindowInXvfb, AReloadEndsThePagesTerminalSessions) {
    if (shell::embedded_assets().asset_count == 0) GTEST_SKIP() << "web app not built";
    auto& sshd = test::SshdFixture::get();
    trust_sshd_host_key();
    const json server = sshd_server(test::SshUser::Password, "Window reload");
    auto e = env();
    e["VC_SELF_CHECK"] = "1";
    e["VC_SELF_CHECK_EXIT"] = "1";
    e["VC_SELF_CHECK_TERMINAL"] =
        json{{"server", server}, {"password", sshd.password()}, {"reload", true}}.dump();
    auto window = test::AppProcess::start({app()}, e);
    const auto open = window.read_line_with_prefix("VC_SELF_CHECK ");
    ASSERT_TRUE(open) << window.stderr_text();
    const json opened = json::parse(*open);
    EXPECT_EQ(opened["page"].value("phase", ""), "open") << *open;
    // The session ran while its page showed it (as counted when the page reported), with the
    // askpass that hands out its password.
    EXPECT_GE(opened.value("ssh_children", 0), 1) << *open;
    const auto session_askpass = opened.value("askpass_dirs", std::vector<std::string>{});
    EXPECT_FALSE(session_askpass.empty()) << *open;
    const auto askpass_dirs = [&] {
        std::size_t n = 0;
        for (const auto& d : session_askpass) n += fs::exists(fs::path(dir_.sub("run")) / d);
        return n;
    };
    const auto reloaded = window.read_line_with_prefix("VC_SELF_CHECK ");
    ASSERT_TRUE(reloaded) << window.stderr_text();
    EXPECT_EQ(json::parse(*reloaded)["page"].value("phase", ""), "reloaded") << *reloaded;
    bool ended = false;
    for (int i = 0; i < 600 && !ended; ++i) {
        ended = test::ssh_children_of(window.pid()).empty() && askpass_dirs() == 0;
        if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(ended) << "after the reload: " << test::ssh_children_of(window.pid()).size()
                       << " ssh, " << askpass_dirs() << " askpass directories";
    EXPECT_EQ(window.wait(), 0) << window.stderr_text();
}

}  // namespace
}  // namespace vc
