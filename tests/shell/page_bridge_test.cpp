// The shell side of the page bridge over a recording stand-in for the toolkit backend: request
// ids on replies, listeners and event delivery, the shell's own operations, bad messages.
#include <gtest/gtest.h>

#include <deque>
#include <thread>

#include "shell/page_bridge.hpp"

namespace vc::shell {
namespace {

using nlohmann::json;

class RecordingShell : public Shell {
public:
    int run(std::function<void()> setup) override {
        if (setup) setup();
        return 0;
    }
    void dispatch(std::function<void()> fn) override {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(fn));
    }
    void eval(std::string script) override { scripts.push_back(std::move(script)); }
    // Kept until the test lets the page finish it; what it was given to run is kept as one
    // script, the argument written into the body where it is read.
    void eval_async(std::string body, std::string text, std::function<void()> done) override {
        const auto at = body.find("JSON.parse(text)");
        scripts.push_back(at == std::string::npos
                              ? body
                              : body.replace(at, sizeof "JSON.parse(text)" - 1, text));
        running.push_back(std::move(done));
    }
    // The page finishes the oldest script it was given.
    void finish_one() {
        auto done = std::move(running.front());
        running.pop_front();
        done();
        pump();
    }
    void present() override { ++presented; }
    void show_message(MessageKind, const std::string&, const std::string&,
                      const std::string&) override {}
    void open_external(const std::string& uri) override { opened.push_back(uri); }
    void on_message(std::function<void(std::string_view, const PageOrigin&)> fn) override {
        message_ = std::move(fn);
    }
    void on_page_reset(std::function<void()> fn) override { reset_ = std::move(fn); }
    void quit() override {}
    WindowState window_state() override { return {"Veltor Console", 1280, 800, true}; }

    // Runs what was dispatched to the "UI thread", as the event loop would.
    void pump() {
        for (;;) {
            std::function<void()> fn;
            {
                std::lock_guard lock(mutex_);
                if (queue_.empty()) return;
                fn = std::move(queue_.front());
                queue_.pop_front();
            }
            fn();
        }
    }
    void post_message(const std::string& text, bool app_origin = true) {
        message_(text, PageOrigin{"main", app_origin});
        pump();
    }
    void reload() { reset_(); }

    std::vector<std::string> scripts;
    std::deque<std::function<void()>> running;
    std::vector<std::string> opened;
    int presented = 0;

private:
    std::mutex mutex_;
    std::deque<std::function<void()>> queue_;
    std::function<void(std::string_view, const PageOrigin&)> message_;
    std::function<void()> reset_;
};

class PageBridgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        CommandHandler handler = [this](std::string_view cmd, const json& args,
                                        const Responder& respond) {
            if (cmd == "ping") {
                respond(Reply::value("\"pong\""));
                return true;
            }
            if (cmd == "later") {
                // Answered from another thread, as asynchronous commands are.
                std::thread([respond, args] { respond(Reply::value(args.dump())); }).join();
                return true;
            }
            if (cmd == "fails") {
                respond(Reply::error("Server not found"));
                return true;
            }
            (void)this;
            return false;
        };
        ShellOperations ops;
        ops.open_external = [this](const std::string& uri) { shell_.open_external(uri); };
        ops.window_title = "Veltor Console";
        bridge_ = std::make_shared<PageBridge>(shell_, handler, ops);
        bridge_->attach();
    }

    std::string last() { return shell_.scripts.empty() ? "" : shell_.scripts.back(); }
    std::string resolve(int id, bool ok, const std::string& value) {
        return "window.__VC_BRIDGE__&&window.__VC_BRIDGE__.__resolve(" + std::to_string(id) +
               (ok ? ",true," : ",false,") + value + ");";
    }

    RecordingShell shell_;
    std::shared_ptr<PageBridge> bridge_;
};

TEST_F(PageBridgeTest, RepliesCarryTheRequestId) {
    shell_.post_message(R"({"id":7,"cmd":"ping","args":{}})");
    EXPECT_EQ(last(), resolve(7, true, "\"pong\""));
    shell_.post_message(R"({"id":8,"cmd":"fails"})");
    EXPECT_EQ(last(), resolve(8, false, "\"Server not found\""));
    shell_.post_message(R"({"id":9,"cmd":"later","args":{"a":"</script>\u2028"}})");
    EXPECT_EQ(last(), resolve(9, true,
                              R"({"a":"</script>)"
                              "\xe2\x80\xa8"
                              R"("})"));
    shell_.post_message(R"({"id":10,"cmd":"nope"})");
    EXPECT_EQ(last(), resolve(10, false, "\"command nope not found\""));
}

TEST_F(PageBridgeTest, ErrorTextsAreEscapedForScript) {
    shell_.post_message(R"({"id":1,"cmd":"no\"pe\n"})");
    EXPECT_EQ(last(), resolve(1, false, R"("command no\"pe\n not found")"));
}

TEST_F(PageBridgeTest, MalformedMessagesAreDropped) {
    for (const char* text : {"", "not json", "[]", R"({"cmd":"ping"})", R"({"id":-1,"cmd":"ping"})",
                             R"({"id":"1","cmd":"ping"})"}) {
        shell_.post_message(text);
    }
    EXPECT_TRUE(shell_.scripts.empty());
    shell_.post_message(R"({"id":3})");
    EXPECT_EQ(last(), resolve(3, false, "\"invalid request: no command name\""));
}

TEST_F(PageBridgeTest, ListenersReceiveEventsUntilUnlistened) {
    shell_.post_message(
        R"({"id":1,"cmd":"plugin:event|listen","args":{"event":"terminal-output","target":{"kind":"Any"},"handler":41}})");
    EXPECT_EQ(last(), resolve(1, true, "1"));
    shell_.post_message(
        R"({"id":2,"cmd":"plugin:event|listen","args":{"event":"other","handler":42}})");
    EXPECT_EQ(last(), resolve(2, true, "2"));
    shell_.scripts.clear();

    // From a worker thread, delivered on the UI thread to the matching listener only.
    std::thread([this] {
        bridge_->emit("terminal-output", R"({"tab_id":"tab-1","data":"hi"})");
    }).join();
    EXPECT_TRUE(shell_.scripts.empty());
    shell_.pump();
    ASSERT_EQ(shell_.scripts.size(), 1u);
    EXPECT_EQ(shell_.scripts[0],
              "var b=window.__VC_BRIDGE__;return b?b.__deliverAll([[\"terminal-output\",[[41,1]],"
              "[{\"tab_id\":\"tab-1\",\"data\":\"hi\"}]]]):null;");
    shell_.finish_one();

    shell_.post_message(
        R"({"id":3,"cmd":"plugin:event|unlisten","args":{"event":"terminal-output","eventId":1}})");
    EXPECT_EQ(last(), resolve(3, true, "null"));
    shell_.scripts.clear();
    bridge_->emit("terminal-output", "{}");
    shell_.pump();
    EXPECT_TRUE(shell_.scripts.empty());
    EXPECT_TRUE(bridge_->has_room());
}

// Events go to the page in batches of one script, whatever the number of listeners, in order;
// the next batch waits until the page has taken the last one, and while too much waits the
// sources are told so.
TEST_F(PageBridgeTest, EventsGoInBatchesPacedByThePage) {
    for (int handler : {41, 42}) {
        shell_.post_message(
            R"({"id":1,"cmd":"plugin:event|listen","args":{"event":"terminal-output","handler":)" +
            std::to_string(handler) + "}}");
    }
    shell_.scripts.clear();
    for (const char* data : {"a", "b", "c"}) {
        bridge_->emit("terminal-output", std::string(R"({"tab_id":"t","data":")") + data + "\"}");
    }
    shell_.pump();
    ASSERT_EQ(shell_.scripts.size(), 1u);
    EXPECT_EQ(shell_.scripts[0],
              "var b=window.__VC_BRIDGE__;return b?b.__deliverAll([[\"terminal-output\",[[41,1],"
              "[42,2]],[{\"tab_id\":\"t\",\"data\":\"a\"},{\"tab_id\":\"t\",\"data\":\"b\"},"
              "{\"tab_id\":\"t\",\"data\":\"c\"}]]]):null;");

    // While the page holds that batch, what comes meanwhile waits, past the mark included.
    const std::string big = R"({"tab_id":"t","data":")" + std::string(4000, 'x') + "\"}";
    std::size_t queued = 0;
    int count = 0;
    while (bridge_->has_room()) {
        bridge_->emit("terminal-output", big);
        queued += big.size();
        ++count;
    }
    EXPECT_GE(queued, PageBridge::kBacklogHigh - big.size());
    shell_.pump();
    EXPECT_EQ(shell_.scripts.size(), 1u);

    // Each finished batch brings the next, no larger than the batch size, until all are in.
    int delivered = 0;
    while (!shell_.running.empty()) {
        shell_.finish_one();
        if (shell_.running.empty()) break;
        const std::string& script = shell_.scripts.back();
        EXPECT_LE(script.size(), PageBridge::kBatchBytes + 200);
        for (auto pos = script.find("xxxx\"}"); pos != std::string::npos;
             pos = script.find("xxxx\"}", pos + 1)) {
            ++delivered;
        }
    }
    EXPECT_EQ(delivered, count);
    EXPECT_TRUE(bridge_->has_room());
}

// Each lane (a terminal's tab) is paced on its own: while the page holds one lane's batch and
// that lane is past the mark, another lane's events still go at once, in order, each lane in
// scripts of its own; the held lane's events follow when the page takes its batch.
TEST_F(PageBridgeTest, ALaneThePageHoldsHoldsNoOtherLane) {
    shell_.post_message(
        R"({"id":1,"cmd":"plugin:event|listen","args":{"event":"terminal-output","handler":41}})");
    shell_.scripts.clear();
    const auto event = [](const std::string& tab, const std::string& data) {
        return R"({"tab_id":")" + tab + R"(","data":")" + data + "\"}";
    };
    const std::string big = event("flood", std::string(4000, 'y'));
    while (bridge_->has_room("flood")) bridge_->emit("terminal-output", big, "flood");
    shell_.pump();
    ASSERT_EQ(shell_.running.size(), 1u);
    EXPECT_FALSE(bridge_->has_room("flood"));

    for (const char* data : {"e", "c", "h", "o"}) {
        EXPECT_TRUE(bridge_->has_room("quiet"));
        bridge_->emit("terminal-output", event("quiet", data), "quiet");
        shell_.pump();
    }
    // The first key goes alone; the rest, queued while it was with the page, in one batch.
    ASSERT_EQ(shell_.running.size(), 2u);
    EXPECT_EQ(shell_.scripts.back().find("flood"), std::string::npos);
    EXPECT_NE(shell_.scripts.back().find(event("quiet", "e")), std::string::npos);
    shell_.running.back()();
    shell_.running.pop_back();
    shell_.pump();
    ASSERT_EQ(shell_.running.size(), 2u);
    const std::string& rest = shell_.scripts.back();
    const auto c = rest.find(event("quiet", "c")), h = rest.find(event("quiet", "h")),
               o = rest.find(event("quiet", "o"));
    EXPECT_TRUE(c < h && h < o && o != std::string::npos) << rest;
    EXPECT_FALSE(bridge_->has_room("flood"));

    // The flood's lane drains batch by batch once the page takes them, nothing lost.
    shell_.running.back()();
    shell_.running.pop_back();
    shell_.pump();
    std::size_t scripts = shell_.scripts.size();
    while (!shell_.running.empty()) {
        shell_.finish_one();
        EXPECT_EQ(shell_.scripts.back().find("quiet"), std::string::npos);
    }
    EXPECT_GT(shell_.scripts.size(), scripts);
    EXPECT_TRUE(bridge_->has_room("flood"));
    EXPECT_TRUE(bridge_->has_room("quiet"));
}

// A page that goes away takes its undelivered events and the batch it held with it; the next
// page starts with room.
TEST_F(PageBridgeTest, AReloadForgetsTheOldPagesBacklog) {
    shell_.post_message(
        R"({"id":1,"cmd":"plugin:event|listen","args":{"event":"terminal-output","handler":41}})");
    const std::string big = R"({"tab_id":"t","data":")" + std::string(4000, 'x') + "\"}";
    while (bridge_->has_room()) bridge_->emit("terminal-output", big);
    shell_.pump();
    ASSERT_EQ(shell_.running.size(), 1u);
    shell_.reload();
    EXPECT_TRUE(bridge_->has_room());
    shell_.scripts.clear();
    shell_.finish_one();  // the old page's late completion
    EXPECT_TRUE(shell_.scripts.empty());
    shell_.post_message(
        R"({"id":2,"cmd":"plugin:event|listen","args":{"event":"terminal-output","handler":7}})");
    shell_.scripts.clear();
    bridge_->emit("terminal-output", "{}");
    shell_.pump();
    ASSERT_EQ(shell_.scripts.size(), 1u);
    EXPECT_NE(shell_.scripts[0].find("[[7,"), std::string::npos) << shell_.scripts[0];
}

TEST_F(PageBridgeTest, ANewPageStartsWithoutListeners) {
    shell_.post_message(
        R"({"id":1,"cmd":"plugin:event|listen","args":{"event":"terminal-output","handler":5}})");
    shell_.reload();
    shell_.scripts.clear();
    bridge_->emit("terminal-output", "{}");
    shell_.pump();
    EXPECT_TRUE(shell_.scripts.empty());
}

TEST_F(PageBridgeTest, ShellOperations) {
    shell_.post_message(
        R"({"id":1,"cmd":"plugin:shell|open","args":{"path":"https://example.org/x"}})");
    EXPECT_EQ(last(), resolve(1, true, "null"));
    shell_.post_message(
        R"({"id":2,"cmd":"plugin:shell|open","args":{"path":"file:///etc/passwd"}})");
    EXPECT_EQ(last(), resolve(2, false, "\"address not allowed: file:///etc/passwd\""));
    shell_.post_message(R"({"id":3,"cmd":"plugin:shell|open","args":{"path":"/usr/bin/xterm"}})");
    EXPECT_EQ(shell_.opened, std::vector<std::string>{"https://example.org/x"});

    shell_.post_message(R"({"id":4,"cmd":"plugin:app|version"})");
    EXPECT_EQ(last(), resolve(4, true, "\"1.0.1\""));
    shell_.post_message(R"({"id":5,"cmd":"plugin:window|title"})");
    EXPECT_EQ(last(), resolve(5, true, "\"Veltor Console\""));
    shell_.post_message(R"({"id":6,"cmd":"plugin:tray|new"})");
    EXPECT_EQ(last(), resolve(6, false, "\"shell operation plugin:tray|new is not available\""));
    shell_.post_message(R"({"id":7,"cmd":"plugin:fs|write_file","args":{"path":"/tmp/x"}})");
    EXPECT_EQ(
        last(),
        resolve(7, false, "\"shell operation plugin:fs|write_file is not allowed for this page\""));
}

// A message the parser refuses still settles the page's promise when it names its request.
// The opener decides by the scheme whatever its letter case: what it refuses in lower case it
// refuses in any other, and what it opens it opens as given.
TEST_F(PageBridgeTest, TheOpenerIgnoresTheLetterCaseOfSchemes) {
    struct Case {
        const char* uri;
        bool opened;
    };
    const Case cases[] = {
        {"https://example.org/a", true},
        {"HTTPS://example.org/b", true},
        {"Http://example.org/c", true},
        {"mailto:ops@example.org", true},
        {"MAILTO:ops@example.org", true},
        {"tel:+4912345", true},
        {"rdp://full%20address=s:h", false},
        {"RDP://full%20address=s:h", false},
        {"Rdp://h", false},
        {"rDp:h", false},
        {"file:///etc/passwd", false},
        {"FILE:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"JavaScript:alert(1)", false},
        {"vc://localhost/index.html", false},
        {"HTTPS:", false},
    };
    int id = 100;
    for (const Case& c : cases) {
        shell_.opened.clear();
        shell_.post_message(R"({"id":)" + std::to_string(++id) +
                            R"(,"cmd":"plugin:shell|open","args":{"path":")" + c.uri + "\"}}");
        if (c.opened) {
            EXPECT_EQ(last(), resolve(id, true, "null")) << c.uri;
            EXPECT_EQ(shell_.opened, std::vector<std::string>{c.uri});
        } else {
            EXPECT_EQ(last(),
                      resolve(id, false, json_text(std::string("address not allowed: ") + c.uri)))
                << c.uri;
            EXPECT_TRUE(shell_.opened.empty()) << c.uri;
        }
    }
}

TEST_F(PageBridgeTest, UnreadableMessagesWithAnIdAreAnswered) {
    const auto nested = [](std::size_t levels, bool closed) {
        std::string s(levels, '[');
        if (closed) s.append(levels, ']');
        return s;
    };
    const std::string too_deep = "\"invalid request: nested more than 128 levels deep\"";
    const struct {
        int id;
        std::string text;
        bool ok;
        std::string reply;
    } cases[] = {
        // The message object is one level, so 127 arrays in args are the most there may be.
        {1, R"({"id":1,"cmd":"later","args":)" + nested(127, true) + "}", true, nested(127, true)},
        {2, R"({"id":2,"cmd":"later","args":)" + nested(128, true) + "}", false, too_deep},
        // Deep enough to overflow the stack if a tree were built or copied recursively.
        {3, R"({"id":3,"cmd":"later","args":{"a":)" + nested(200000, true) + "}}", false, too_deep},
        // An unclosed run is refused at the limit, not after reading all of it.
        {4, R"({"id":4,"cmd":"later","args":)" + nested(4 << 20, false), false, too_deep},
        {5, R"({"id":5,"cmd":"later","args":{"a":tru}})", false,
         "\"invalid request: not valid JSON (at byte 38)\""},
        {6, "{\"id\":6,\"cmd\":\"later\",\"args\":{\"a\":\"\xff\"}}", false,
         "\"invalid request: not valid JSON (at byte 36)\""},
        {7, R"( { "id" : 7 , "cmd":"later","args":[)", false,
         "\"invalid request: not valid JSON (at byte 37)\""},
        // The id is the top-level one, wherever it stands.
        {8, R"({"cmd":"later","x":[[{"id":99}]],"s":"\"id\":98","id":8,"args":[)", false,
         "\"invalid request: not valid JSON (at byte 65)\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        shell_.scripts.clear();
        shell_.post_message(c.text);
        ASSERT_EQ(shell_.scripts.size(), 1u);
        EXPECT_EQ(last(), resolve(c.id, c.ok, c.reply));
    }
    // Without a readable id nobody can be answered.
    shell_.scripts.clear();
    for (const std::string& text : {std::string(R"({"id":1.5,"cmd":"x",)"),
                                    std::string(R"({"id":"2","cmd":"x",)"), nested(1000, false)}) {
        shell_.post_message(text);
    }
    EXPECT_TRUE(shell_.scripts.empty());
}

// JSON.stringify writes half of a cut emoji as a lone surrogate escape; it arrives as U+FFFD.
TEST_F(PageBridgeTest, LoneSurrogatesBecomeReplacementCharacters) {
    shell_.post_message(
        R"({"id":1,"cmd":"later","args":{"d":"a\ud83d","e":"\ude00b","f":"\ud83d\ude00","g":"\\ud83d"}})");
    EXPECT_EQ(last(), resolve(1, true,
                              "{\"d\":\"a\xef\xbf\xbd\",\"e\":\"\xef\xbf\xbd"
                              "b\",\"f\":\"\xf0\x9f\x98\x80\","
                              "\"g\":\"\\\\ud83d\"}"));
}

TEST_F(PageBridgeTest, PagesFromElsewhereGetNothing) {
    shell_.post_message(R"({"id":3,"cmd":"ping"})", false);
    EXPECT_EQ(last(), resolve(3, false, "\"command ping is not allowed for this page\""));

    shell_.post_message(
        R"({"id":1,"cmd":"plugin:event|listen","args":{"event":"terminal-output","handler":5}})",
        false);
    EXPECT_EQ(
        last(),
        resolve(1, false, "\"shell operation plugin:event|listen is not allowed for this page\""));
    shell_.post_message(R"({"id":2,"cmd":"plugin:shell|open","args":{"path":"https://x.org"}})",
                        false);
    EXPECT_TRUE(shell_.opened.empty());
}

TEST_F(PageBridgeTest, RepliesAfterTheBridgeIsGoneAreDropped) {
    Responder kept;
    CommandHandler handler = [&kept](std::string_view, const json&, const Responder& r) {
        kept = r;
        return true;
    };
    RecordingShell other;
    {
        auto bridge = std::make_shared<PageBridge>(other, handler, ShellOperations{});
        bridge->attach();
        other.post_message(R"({"id":1,"cmd":"slow"})");
    }
    kept(Reply::value("1"));
    other.pump();
    EXPECT_TRUE(other.scripts.empty());
}

}  // namespace
}  // namespace vc::shell
