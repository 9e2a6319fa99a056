/*
 * Drives the running console from inside its own page and prints the findings on standard output,
 * when the environment asks for it. The settings become a script placed in the shell
 * configuration; the script works through the page's bridge and ends by sending its report as a
 * command. The wrapped command handler catches that report, adds what the process itself can see,
 * such as its window and ssh children, and prints one JSON line. The script must be in the
 * configuration before the shell is made from it, and the handler must be wrapped before the
 * bridge takes it.
 */
#include "app/self_check.hpp"

#include "app/terminal_events.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vc {

namespace {

// Both scripts send this name as a literal inside their own text, so a change here must be made
// there too. Otherwise the report falls through to the inner handler and no result line is
// printed.
constexpr std::string_view kReportCommand = "__vc_self_check_report";
// Used by kScript alone, to have the backend send an event to a listener the script has just
// registered. It has to match the literal in that script.
constexpr std::string_view kEmitCommand = "__vc_self_check_emit";

// PINGS, SETTLE, WANT_ONLINE and SERVERS_JSON are placeholders that script() replaces as plain
// text; one left in place would be an undeclared name and stop the check. Saving, pinging and the
// refused commands record their errors in the report, but an exception that escapes check() goes
// to console.error and no report is sent. Ping times are sorted before picking: 200 pings give the
// median at index 100 and the 90th percentile at index 180. The violations are copied before eval
// is tried, which keeps that expected refusal out of the list.
constexpr std::string_view kScript = R"JS((function () {
  var violations = [];
  var errors = [];
  document.addEventListener("securitypolicyviolation", function (e) {
    violations.push(e.violatedDirective + " " + e.blockedURI);
  });
  window.addEventListener("error", function (e) { errors.push(String(e.message)); });
  function frame() { return new Promise(function (r) { requestAnimationFrame(function () { r(); }); }); }
  async function check() {
    var bridge = window.__VC_BRIDGE__;
    var report = { pings: PINGS };
    var servers = SERVERS_JSON;
    report.saved = 0;
    for (var s = 0; s < servers.length; s++) {
      try { await bridge.invoke("save_server", { server: servers[s] }); report.saved++; }
      catch (e) { report.save_error = String(e); }
    }
    try { report.ping = await bridge.invoke("ping"); } catch (e) { report.ping_error = String(e); }
    try { await bridge.invoke("no_such_command"); } catch (e) { report.unknown_error = String(e); }
    try { await bridge.invoke("plugin:fs|write_file", { path: "/tmp/x" }); }
    catch (e) { report.refused_error = String(e); }
    // Messages the backend cannot take as they are still settle their promise. The page's own
    // JSON.stringify cannot write a deep tree, so the next message text is rewritten on its
    // way out; a request left unanswered shows up as "pending" after a long while instead of
    // hanging the check (only a guard: an answer takes a fraction of that).
    var handler = window.webkit.messageHandlers.vc;
    function rewriteNext(edit) {
      handler.postMessage = function (text) {
        delete handler.postMessage;
        return handler.postMessage(edit(text));
      };
    }
    function outcome(promise) {
      var pending = new Promise(function (r) { setTimeout(function () { r("pending"); }, 60000); });
      return Promise.race([promise.then(function (v) { return "ok " + v; },
                                        function (e) { return "error " + e; }), pending]);
    }
    rewriteNext(function (t) {
      return t.replace('"DEEP"', "[".repeat(200000) + "]".repeat(200000));
    });
    report.deep = await outcome(bridge.invoke("ping", { a: "DEEP" }));
    rewriteNext(function (t) { return t.replace('{"a":"OPEN"}', "[".repeat(1 << 20)); });
    report.unclosed = await outcome(bridge.invoke("ping", { a: "OPEN" }));
    report.half_emoji = await outcome(bridge.invoke("ping", { a: "cut \ud83d" }));
    if (PINGS > 0) {
      var times = [];
      for (var i = 0; i < PINGS; i++) {
        var t0 = performance.now();
        await bridge.invoke("ping");
        times.push(performance.now() - t0);
      }
      times.sort(function (a, b) { return a - b; });
      report.ping_median_ms = times[Math.floor(times.length / 2)];
      report.ping_p90_ms = times[Math.floor(times.length * 0.9)];
      var t1 = performance.now();
      for (var k = 0; k < PINGS; k++) await bridge.invoke("ping");
      report.ping_mean_ms = (performance.now() - t1) / PINGS;
    }
    // A terminal event from the backend reaches a listener registered the page's way.
    var got = [];
    var handler = bridge.transformCallback(function (e) { got.push(e); }, false);
    var eventId = await bridge.invoke("plugin:event|listen",
        { event: "terminal-output", target: { kind: "Any" }, handler: handler });
    await bridge.invoke("__vc_self_check_emit", { tab_id: "tab-check", data: "hello\r\n" });
    report.event_id = eventId;
    report.events = got.slice();
    await bridge.invoke("plugin:event|unlisten", { event: "terminal-output", eventId: eventId });
    bridge.unregisterListener("terminal-output", eventId);
    // Navigations away from the app are never loaded in the window.
    var before = String(location.href);
    try { location.href = "file:///etc/hostname"; } catch (e) {}
    try { location.href = "rdp://full%20address=s:127.0.0.1"; } catch (e) {}
    await new Promise(function (r) { setTimeout(r, 300); });
    report.stayed_on_page = String(location.href) === before;
    if (SETTLE) {
      // Waits for the app itself: the splash gone and a screen in the main area, then two frames.
      var loading = function () { return document.querySelector('[aria-label="Application loading"]'); };
      var heading = function () { return document.querySelector("main h1"); };
      var waited = performance.now();
      while ((loading() || !heading()) && performance.now() - waited < 30000) {
        await new Promise(function (r) { setTimeout(r, 50); });
      }
      report.splash_gone = !loading();
      report.main_heading = heading() ? heading().textContent : null;
      report.cards = document.querySelectorAll("main article").length;
      // Every card's status badge, counted by label: the dashboard draws only the cards in view,
      // so its list is scrolled through (and back to the top). When asked, that is repeated until
      // that many cards show "Connected" (the fleet's first probes take their time), or for a
      // minute.
      var statuses = async function () {
        var seen = {};
        var first = document.querySelector("main article");
        var scroller = first ? first.closest(".overflow-y-auto") : null;
        var look = function () {
          document.querySelectorAll("main article").forEach(function (card) {
            var name = card.querySelector("h3");
            var badge = card.querySelector('[role="status"][aria-label^="Server status: "]');
            if (name && badge) {
              seen[name.textContent] = badge.getAttribute("aria-label").slice("Server status: ".length);
            }
          });
        };
        look();
        if (scroller) {
          for (var top = 0; top < scroller.scrollHeight; top += Math.max(1, scroller.clientHeight / 2)) {
            scroller.scrollTop = top;
            await frame();
            await frame();
            look();
          }
          scroller.scrollTop = 0;
          await frame();
        }
        var tally = {};
        Object.keys(seen).forEach(function (k) { tally[seen[k]] = (tally[seen[k]] || 0) + 1; });
        return tally;
      };
      var probing = performance.now();
      var tally = await statuses();
      while ((tally.Connected || 0) < WANT_ONLINE && performance.now() - probing < 60000) {
        await new Promise(function (r) { setTimeout(r, 250); });
        tally = await statuses();
      }
      report.card_statuses = tally;
      report.background = getComputedStyle(document.documentElement).getPropertyValue("--bg-app").trim();
      report.dark = document.documentElement.classList.contains("dark");
    }
    await frame();
    await frame();
    report.ready_ms = performance.now();
    var paints = performance.getEntriesByType ? performance.getEntriesByType("paint") : [];
    paints.forEach(function (p) { report[p.name.replace(/-/g, "_") + "_ms"] = p.startTime; });
    report.title = document.title;
    report.location = String(location.href);
    var root = document.getElementById("root");
    report.root_children = root ? root.childElementCount : -1;
    report.inner_width = window.innerWidth;
    report.inner_height = window.innerHeight;
    report.violations = violations.slice();
    report.errors = errors.slice();
    // The policy must be in force: with no 'unsafe-eval', eval is refused (and that refusal is
    // the one expected violation, reported separately).
    try { eval("1"); report.eval_blocked = false; } catch (e) { report.eval_blocked = true; }
    await bridge.invoke("__vc_self_check_report", report);
  }
  function start() { setTimeout(function () { check().catch(function (e) { console.error(e); }); }, 50); }
  if (document.readyState === "complete") start(); else window.addEventListener("load", start);
})();
)JS";

// The terminal check. The server list is read first: a server not saved yet is saved and the
// page reloaded, so the root starts with it as a user would find it.
constexpr std::string_view kTerminalScript = R"JS((function () {
  var cfg = TERMINAL_CONFIG;
  var errors = [];
  window.addEventListener("error", function (e) { errors.push(String(e.message)); });
  function sleep(ms) { return new Promise(function (r) { setTimeout(r, ms); }); }
  function frame() { return new Promise(function (r) { requestAnimationFrame(function () { r(); }); }); }
  async function until(probe) {
    for (;;) { var v = probe(); if (v) return v; await sleep(50); }
  }
  function button(selector, test) {
    return Array.prototype.find.call(document.querySelectorAll(selector), test);
  }
  // Several terminals at once, each printing `bytes` bytes of "y" lines and an end line,
  // listened to the page's way: the "y" lines of each tab are counted until its end line.
  // With "hold", the listener holds the first tab from its first event on, as a pane far behind
  // does, until every other tab has ended: tabs are paced each on its own.
  async function floods(bridge, cfg, report) {
    var counts = {}, rest = {}, ended = {}, ids = [], release = null;
    // The lines are read in place, without a string for each: a hundred megabytes of "y" lines
    // split into strings keep the page's collector busier than the bridge is.
    var handler = bridge.transformCallback(function (e) {
      var id = e.payload.tab_id;
      if (!(id in counts)) return;
      var text = rest[id] + e.payload.data;
      var start = 0, nl;
      while ((nl = text.indexOf("\n", start)) >= 0) {
        var end = nl > start && text.charCodeAt(nl - 1) === 13 ? nl - 1 : nl;
        // What the line shows: the part after its last carriage return (bash turns bracketed
        // paste off, ESC [ ? 2004 l CR, in front of a command's first output).
        var from = end;
        while (from > start && text.charCodeAt(from - 1) !== 13) from--;
        if (end - from === 1 && text.charCodeAt(from) === 121) counts[id]++;
        else if (end - from === 14 && text.startsWith("VC_FLOOD_2_END", from)) ended[id] = true;
        start = nl + 1;
      }
      rest[id] = text.slice(start);
      var othersEnded = ids.every(function (t) { return t === ids[0] || ended[t]; });
      if (release && othersEnded) {
        report.others_ended_while_held = !ended[ids[0]];
        release();
        release = null;
      }
      if (cfg.floods.hold && id === ids[0] && !("others_ended_while_held" in report) && !release) {
        // Held only while another tab can still end (and so let it go).
        if (othersEnded) report.others_ended_while_held = false;
        else return new Promise(function (r) { release = r; });
      }
      return undefined;
    }, false);
    var eventId = await bridge.invoke("plugin:event|listen",
        { event: "terminal-output", target: { kind: "Any" }, handler: handler });
    for (var n = 0; n < cfg.floods.count; n++) {
      var id = "flood-" + n;
      ids.push(id);
      counts[id] = 0;
      rest[id] = "";
    }
    var t0 = performance.now();
    await Promise.all(ids.map(async function (id) {
      await bridge.invoke("create_pty_session",
          { tabId: id, serverId: cfg.server.id, cols: 120, rows: 40, title: "bash" });
      await bridge.invoke("write_pty_input", { tabId: id,
          data: "yes | head -c " + cfg.floods.bytes + "; echo VC_FLOOD_$((1+1))_END\r" });
    }));
    await until(function () { return ids.every(function (id) { return ended[id]; }); });
    report.flood_seconds = (performance.now() - t0) / 1000;
    report.floods = counts;
    await Promise.all(ids.map(function (id) { return bridge.invoke("close_pty_session", { tabId: id }); }));
    await bridge.invoke("plugin:event|unlisten", { event: "terminal-output", eventId: eventId });
    bridge.unregisterListener("terminal-output", eventId);
  }
  // Resolves with the milliseconds from `input` typed into `term` to the first frame in which
  // `test` holds for its last `rows` lines.
  function timeUntil(term, input, test, rows) {
    return new Promise(function (resolve) {
      var t0 = performance.now();
      term.type(input);
      function look() {
        if (test(term.lastLines(rows))) resolve(performance.now() - t0);
        else requestAnimationFrame(look);
      }
      requestAnimationFrame(look);
    });
  }
  // `yes` flooding the first pane of a split: for each sample a key typed into the other pane to
  // its echo drawn, then Ctrl+C in the flooded pane to its prompt drawn; before them the same
  // key's echo at rest.
  async function latencies(first, samples, report) {
    button('button[aria-label="Split vertically"]', function () { return true; }).click();
    var other = await until(function () {
      var hosts = document.querySelectorAll('[data-testid="terminal-host"]');
      return hosts.length > 1 && hosts[1].vcTerminal ? hosts[1] : null;
    });
    await until(function () { return /\$ $/m.test(other.vcTerminal.text()); });
    function last(lines) { return lines.filter(function (l) { return l.trim() !== ""; }).pop() || ""; }
    function prompt(lines) { return /\$\s*$/.test(last(lines)); }
    function echoAt(n) {
      var shown = new RegExp("\\$ x{" + n + "}$");
      return function (lines) { return shown.test(last(lines)); };
    }
    // The screen's rows, so the prompt is among them wherever the cursor is.
    var rows = 80;
    var atRest = [], echo = [], interrupt = [];
    for (var i = 1; i <= samples; i++) atRest.push(await timeUntil(other.vcTerminal, "x", echoAt(i), rows));
    await timeUntil(other.vcTerminal, "\x15", echoAt(0), rows);
    for (var k = 0; k < samples; k++) {
      first.vcTerminal.type("yes\r");
      await until(function () {
        return first.vcTerminal.lastLines(4).filter(function (l) { return l !== ""; })
            .slice(-2).every(function (l) { return l === "y"; });
      });
      await sleep(1000);
      echo.push(await timeUntil(other.vcTerminal, "x", echoAt(k + 1), rows));
      interrupt.push(await timeUntil(first.vcTerminal, "\x03", prompt, rows));
    }
    report.latencies = { at_rest_ms: atRest, echo_ms: echo, interrupt_ms: interrupt };
  }
  async function check() {
    var bridge = window.__VC_BRIDGE__;
    var servers = await bridge.invoke("get_servers");
    if (!servers.some(function (s) { return s.id === cfg.server.id; })) {
      if (cfg.password) {
        await bridge.invoke("store_secret",
            { keyRef: "server_" + cfg.server.id + "_pwd", secret: cfg.password });
      }
      await bridge.invoke("save_server", { server: cfg.server });
      if (cfg.theme) {
        var settings = await bridge.invoke("get_app_settings");
        settings.theme = cfg.theme;
        await bridge.invoke("update_app_settings", { settings: settings });
      }
      location.reload();
      return;
    }
    var report = {};
    // With "reload", the page reports its open terminal, reloads, and reports again from the
    // new page: whatever the old page had open must have ended by then.
    var reloadedKey = "vc-self-check-reloaded";
    if (cfg.reload && sessionStorage.getItem(reloadedKey)) {
      await bridge.invoke("__vc_self_check_report", { phase: "reloaded", errors: errors.slice() });
      return;
    }
    (await until(function () {
      return button('ul[aria-label="Servers"] button',
                    function (b) { return b.textContent.indexOf(cfg.server.name) >= 0; });
    })).click();
    (await until(function () {
      return button('nav[aria-label="Main Navigation"] button',
                    function (b) { return b.textContent.trim() === "Terminal"; });
    })).click();
    var host = await until(function () {
      var h = document.querySelector('[data-testid="terminal-host"]');
      return h && h.vcTerminal ? h : null;
    });
    await until(function () { return /\$ $/m.test(host.vcTerminal.text()); });
    report.prompt = host.vcTerminal.lastLines(60).filter(function (l) { return /\$ $/.test(l); }).pop();
    if (cfg.reload) {
      await bridge.invoke("__vc_self_check_report", { phase: "open", continues: true, prompt: report.prompt });
      sessionStorage.setItem(reloadedKey, "1");
      location.reload();
      return;
    }
    if (cfg.floods) await floods(bridge, cfg, report);
    if (cfg.latencies) await latencies(host, cfg.latencies.samples, report);
    if (cfg.command && cfg.marker) {
      // With "alone", the output's events are kept as they come, and xterm alone is fed them
      // afterwards: the ceiling the pane can reach in this engine.
      var kept = [], keptId = null;
      if (cfg.alone) {
        var keep = bridge.transformCallback(function (e) { kept.push(e.payload.data); }, false);
        keptId = await bridge.invoke("plugin:event|listen",
            { event: "terminal-output", target: { kind: "Any" }, handler: keep });
      }
      // Seconds from the command typed to its marker drawn.
      var timed = async function () {
        var t0 = performance.now();
        host.vcTerminal.type(cfg.command + "\r");
        await new Promise(function (resolve) {
          (function look() {
            if (host.vcTerminal.lastLines(3).indexOf(cfg.marker) >= 0) resolve();
            else requestAnimationFrame(look);
          })();
        });
        return (performance.now() - t0) / 1000;
      };
      // With "warm", the command runs once before the timed run, on a page whose script engine
      // has not compiled xterm's parser yet, as a user's first flood after opening the window
      // finds it ("cold_seconds"); xterm alone afterwards runs on the compiled parser too.
      if (cfg.warm) {
        report.cold_seconds = await timed();
        host.vcTerminal.type("clear\r");
        await until(function () { return host.vcTerminal.lastLines(3).indexOf(cfg.marker) < 0; });
        kept.length = 0;
      }
      report.command_seconds = await timed();
      if (keptId !== null) {
        await bridge.invoke("plugin:event|unlisten", { event: "terminal-output", eventId: keptId });
        bridge.unregisterListener("terminal-output", keptId);
        report.alone_seconds = (await host.vcTerminal.replayAlone(kept)) / 1000;
      }
    }
    // The pane's own search for this text: its match is drawn selected in the picture.
    if (cfg.find) report.found = host.vcTerminal.find(cfg.find);
    await frame();
    await frame();
    // The cursor blinks: let it settle on a drawn frame before the picture is taken.
    await sleep(400);
    report.size = host.vcTerminal.size();
    report.renderer = host.vcTerminal.renderer();
    report.errors = errors.slice();
    await bridge.invoke("__vc_self_check_report", report);
  }
  function start() { setTimeout(function () { check().catch(function (e) { console.error(e); }); }, 50); }
  if (document.readyState === "complete") start(); else window.addEventListener("load", start);
})();
)JS";

// How many `ssh` children this process has right now: the report says whether the sessions a
// page opened are still there when it speaks (a reload must have ended them).
int ssh_children() {
    // Reads the stat line of each process in /proc: pid, name in parentheses, state, parent pid.
    // For example, "4242 (ssh) S 4100 ..." is counted when this process has pid 4100.
    int n = 0;
    const std::string me = std::to_string(::getpid());
    std::error_code ec;
    // With an error_code, a /proc that cannot be opened gives an empty range, so the count is 0
    // and no exception leaves the command handler from here.
    for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
        std::ifstream in(e.path() / "stat");
        std::string line;
        // Entries such as /proc/cpuinfo have no stat file below them, and a process may end
        // between the listing and the open. Both yield no line and are passed over.
        if (!std::getline(in, line)) continue;
        // The last closing parenthesis ends the name. A process name may itself hold spaces and
        // parentheses, so counting fields from the front of the line could pick the wrong ones.
        const auto close = line.rfind(')');
        // Both parentheses are part of the search, so the whole name has to be ssh: "(sshd)" and
        // "(ssh-agent)" do not match.
        if (close == std::string::npos || line.find("(ssh)") == std::string::npos) continue;
        // Two characters on from the parenthesis skips it and the space after it, which leaves the
        // state as the first field and the parent pid as the second.
        std::istringstream rest(line.substr(close + 2));
        std::string state, ppid;
        rest >> state >> ppid;
        // State Z is a child that has ended but has not been waited for yet; counting it would
        // make a finished session look alive. Only direct children match, so an ssh that the user
        // runs in some other terminal is left out.
        if (ppid == me && state != "Z") ++n;
    }
    return n;
}

// The askpass directories in the runtime directory right now.
std::vector<std::string> askpass_dirs() {
    std::vector<std::string> out;
    const char* run = std::getenv("XDG_RUNTIME_DIR");
    // Without a runtime directory there is nowhere to look, and the report carries an empty list,
    // the same as when no directory is found.
    if (run == nullptr || *run == '\0') return out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(run, ec)) {
        const std::string name = e.path().filename().string();
        // rfind with position 0 can match only at the start, which makes it a prefix test:
        // "vc-askpass-1" is listed, "old-vc-askpass-1" is not. The name alone decides; the type of
        // the entry is not looked at.
        if (name.rfind("vc-askpass-", 0) == 0) out.push_back(name);
    }
    return out;
}

}  // namespace

// All the variables are read even when the check is off. They have no effect then, because
// report_dialog(), configure() and wrap() each test enabled_ before doing anything.
SelfCheck SelfCheck::from_environment() {
    SelfCheck c;
    const char* on = std::getenv("VC_SELF_CHECK");
    // Unset, empty and "0" leave the check off; any other text turns it on, "no" and "false"
    // included.
    c.enabled_ = on && *on && std::string(on) != "0";
    // strtoul reads the leading digits and gives 0 when there are none: "200" asks for 200 timed
    // pings, "abc" for 0. At 0 the script skips its timing block, though it still sends its single
    // ping.
    if (const char* n = std::getenv("VC_SELF_CHECK_PINGS")) c.pings_ = std::strtoul(n, nullptr, 10);
    const char* settle = std::getenv("VC_SELF_CHECK_SETTLE");
    // Unlike the main switch, this one takes exactly "1"; "true" or "yes" leaves it off.
    c.settle_ = settle && std::string(settle) == "1";
    if (const char* n = std::getenv("VC_SELF_CHECK_ONLINE")) {
        c.online_ = std::strtoul(n, nullptr, 10);
        // The wait for connected cards sits inside the script's SETTLE block, so asking for a
        // number of cards has to switch settling on too. With "3" here, settle_ becomes true even
        // if the settle variable is unset or "0".
        if (c.online_ > 0) c.settle_ = true;
    }
    const char* ex = std::getenv("VC_SELF_CHECK_EXIT");
    // Also exactly "1". Without it the console stays open after the report, as in an ordinary run.
    c.exit_after_ = ex && std::string(ex) == "1";
    if (const char* v = std::getenv("VC_SELF_CHECK_SERVERS"); v && *v) {
        // The third argument turns exceptions off: malformed text gives a discarded value, for
        // which is_array() is false, so servers_ keeps the value it had. An array such as
        // [{"id":"a"}] is taken, while a lone object is ignored because the script loops over a
        // list.
        const auto parsed = nlohmann::json::parse(v, nullptr, false);
        if (parsed.is_array()) c.servers_ = parsed.dump();
    }
    // An empty variable counts as unset, so it can be cleared without being parsed.
    if (const char* t = std::getenv("VC_SELF_CHECK_TERMINAL"); t && *t) {
        // Parsed and written out again, so only a JSON value can reach the script.
        const auto parsed = nlohmann::json::parse(t, nullptr, false);
        // A non-empty terminal_ is also what makes script() choose the terminal check. Even an
        // empty object does so, since it is written out as the two characters {}. Anything that is
        // not an object leaves the ordinary check in place.
        if (parsed.is_object()) c.terminal_ = parsed.dump();
    }
    return c;
}

// Builds one of two scripts, never both: a terminal configuration takes over, and then the ping
// count, settling, the wanted cards and the server records are not used.
std::string SelfCheck::script() const {
    if (!terminal_.empty()) {
        // The terminal script reloads the page once it has saved its server, and goes on to the
        // terminal only when a later run of it finds that server in the list. In its floods, each
        // line is a "y" and a newline, so 1000 bytes are counted as 500 lines.
        std::string s(kTerminalScript);
        // 15 is the length of the placeholder, which must stay in the script: if find() came back
        // with npos, replace() would throw std::out_of_range. The object lands as a JavaScript
        // literal after "var cfg =".
        s.replace(s.find("TERMINAL_CONFIG"), 15, terminal_);
        return s;
    }
    std::string s(kScript);
    const std::string n = std::to_string(pings_);
    // PINGS stands in several places, so the loop replaces each one and searches on from there. It
    // ends because digits can never form the name again. The search is case-sensitive: with 20
    // pings, "{ pings: PINGS }" becomes "{ pings: 20 }" and the field name is kept.
    for (auto pos = s.find("PINGS"); pos != std::string::npos; pos = s.find("PINGS", pos)) {
        s.replace(pos, 5, n);
    }
    const std::string settle = settle_ ? "true" : "false";
    // The value goes in as a bare true or false, without quotes. A quoted "false" would be a
    // non-empty string, which JavaScript takes as true.
    for (auto pos = s.find("SETTLE"); pos != std::string::npos; pos = s.find("SETTLE", pos)) {
        s.replace(pos, 6, settle);
    }
    // This name occurs once, and 11 is its length. With 0 wanted, the condition "connected < 0" is
    // false at once, so the cards are read a single time and nothing is waited for.
    s.replace(s.find("WANT_ONLINE"), 11, std::to_string(online_));
    // Last: the records are data and must not be searched for the names above.
    s.replace(s.find("SERVERS_JSON"), 12, servers_);
    return s;
}

// Called from the start-up reporter before the window is shown, so the line is already out while a
// dialog waits for someone to close it.
void SelfCheck::report_dialog(bool fatal, const std::string& title, const std::string& text,
                              const std::string& detail) const {
    if (!enabled_) return;
    // Writing the message as JSON keeps it on one line whatever it contains: the blank line that
    // fatal() puts before "File:" in the detail comes out as escaped \n characters.
    const nlohmann::json line = {{"kind", fatal ? "error" : "warning"},
                                 {"title", title},
                                 {"text", text},
                                 {"detail", detail}};
    std::printf("VC_SELF_CHECK_DIALOG %s\n", line.dump().c_str());
    // The flush is needed for fatal messages: fatal() ends the process with std::_Exit, which does
    // not promise to write out stdio buffers, and output to a pipe or file is normally held in
    // one.
    std::fflush(stdout);
}

void SelfCheck::configure(shell::ShellConfig& config) const {
    // The script is complete as text at this point, so later changes to the settings would not
    // reach it. run() does this before it makes the shell from the configuration.
    if (enabled_) config.extra_scripts.push_back(script());
}

// Puts a layer in front of the application's handler that answers the two check commands and hands
// on the rest. The shell is held by reference and must outlive the returned handler. The sink is
// held by shared pointer because run() fills it in only after the bridge exists; a copy of the
// function taken here would still be empty.
shell::CommandHandler SelfCheck::wrap(shell::CommandHandler inner, shell::Shell& shell,
                                      std::shared_ptr<EventSink> events) const {
    // With the check off, the handler is returned as it came, so the two check commands are not
    // recognised and ordinary calls gain no extra step.
    if (!enabled_) return inner;
    // Copied into a local so that the lambda captures the value and not a pointer to this object.
    const bool exit_after = exit_after_;
    return [inner = std::move(inner), &shell, exit_after, events](
               std::string_view cmd, const nlohmann::json& args, const shell::Responder& respond) {
        // The sink is read through the pointer at the time of the call, not when the handler was
        // wrapped, so it is the one bound to the bridge by then.
        if (cmd == kEmitCommand) {
            // The same emitter the terminal sessions use; the event is queued for the page
            // before this answer is, so the page has it when its call returns.
            PageTerminalEmitter emitter(*events);
            // value() falls back to an empty string when a key is missing, but it throws if args
            // is not a JSON object. The script sends tab "tab-check" with "hello" and a line end,
            // then looks for them in what its listener collected.
            emitter.emit(TerminalOutputEvent{args.value("tab_id", std::string()),
                                             args.value("data", std::string())});
            // The script awaits this call before it copies the events it has received, so without
            // an answer it would stop here and never send its report.
            respond(shell::Reply::value("null"));
            return true;
        }
        // Any other command goes to the application with its arguments and responder untouched,
        // and the inner handler's result is passed back unchanged. The script's own save_server
        // and ping calls take this way too.
        if (cmd != kReportCommand) return inner(cmd, args, respond);
        // Window and process are looked at when the report arrives, not when the page began its
        // check. In the reload check, the second report therefore shows which ssh children and
        // askpass directories are left after the old page has gone.
        const auto w = shell.window_state();
        // The page's report is kept whole under its own key, so a field added to a script shows up
        // in the output without a change here, and cannot clash with the names added beside it.
        nlohmann::json out = {{"page", args},
                              {"ssh_children", ssh_children()},
                              {"askpass_dirs", askpass_dirs()},
                              {"window",
                               {{"title", w.title},
                                {"inner_width", w.inner_width},
                                {"inner_height", w.inner_height},
                                {"visible", w.visible}}}};
        // The dialog lines begin with the same letters, so whoever reads the output has to match
        // the prefix with its trailing space to tell the two kinds apart.
        std::printf("VC_SELF_CHECK %s\n", out.dump().c_str());
        std::fflush(stdout);
        respond(shell::Reply::value("null"));
        // A report marked "continues" is not the last one. The reload check sends phase "open"
        // with the mark, reloads, and sends phase "reloaded" without it; quitting at the first
        // would end the run before the new page could speak. The quit is dispatched to the shell
        // after the answer has been given, not called from inside the handler.
        if (exit_after && !args.value("continues", false)) {
            shell.dispatch([&shell] { shell.quit(); });
        }
        return true;
    };
}

}  // namespace vc
