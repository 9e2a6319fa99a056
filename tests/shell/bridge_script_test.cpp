// The page side of the bridge, run in Node against a stand-in window: the contract the UI's
// backend client relies on, over both transports.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <iostream>

#include "shell/bridge_script.hpp"
#include "support/app_process.hpp"

namespace vc::shell {
namespace {

// Runs `harness` after the bridge script in one Node process; the harness fails by throwing.
void run_in_node(const std::string& bridge, const std::string& prelude,
                 const std::string& harness) {
    // GTEST_SKIP returns from this helper, not from the calling test, so the callers make this
    // call their last statement. It also requires the helper to return void.
    if (access("/usr/bin/node", X_OK) != 0) GTEST_SKIP() << "node is not installed";
    // Declared before node, so it is destroyed after it and the script's directory outlasts the
    // process.
    test::TempDir dir;
    const std::string file = dir.sub("harness.js");
    // The order matters: window must exist before the bridge installs itself on it, and the
    // prelude's fake transport must be in place before the bridge runs, since the loopback bridge
    // opens its event stream without being asked. The harness sits in an async function because a
    // CommonJS script has no top-level await. The unnamed ofstream is destroyed at the end of this
    // statement, which flushes and closes the file before Node reads it.
    std::ofstream(file) << "const assert = require('assert');\n"
                        << "globalThis.window = globalThis;\n"
                        << prelude << "\n"
                        << bridge << "\n"
                        << "(async () => {\n"
                        << harness << "\n"
                        << "console.log('HARNESS_OK');\n"
                        << "})().catch((e) => { console.error(e); process.exit(1); });\n";
    auto node = test::AppProcess::start({"/usr/bin/node", file}, {});
    // The exit status alone is not enough. If the harness awaits a promise that never settles,
    // Node runs out of work and exits with 0, without reaching the line that prints this marker.
    const auto ok = node.read_line_with_prefix("HARNESS_OK");
    const int status = node.wait();
    // The harness prints a caught error to stderr before exiting with 1, so the failed JavaScript
    // assertion appears in the test's message.
    EXPECT_TRUE(ok.has_value()) << node.stderr_text();
    EXPECT_EQ(status, 0) << node.stderr_text();
}

TEST(BridgeScript, WindowTransport) {
    // Records each message after parsing it from the JSON text the bridge posts. Nothing answers
    // by itself: the harness plays the shell and calls __resolve and __deliver, which lets it
    // choose the order of the answers.
    const std::string prelude = R"JS(
const sent = [];
globalThis.webkit = { messageHandlers: { vc: { postMessage: (m) => sent.push(JSON.parse(m)) } } };
)JS";
    // Request ids count up from 1, so the listen call is the third message, sent[2]. Its answer,
    // 17, is picked to differ from the handler's number: unregisterListener gets only 17 and the
    // bridge must find the callback from it. In the second batch, payload 2 reaches a and c before
    // payload 3 reaches either, and the answer stays open on the promise c returned for 2,
    // although d's has already failed. The throwing postMessage comes last because no request can
    // be sent after it; it also shows that the bridge looks the function up at each call.
    const std::string harness = R"JS(
const b = window.__VC_BRIDGE__;
assert.deepStrictEqual(Object.keys(b).filter((k) => !k.startsWith('__')).sort(),
                       ['invoke', 'transformCallback', 'unregisterListener']);
// Read-only: neither the property nor the object can be replaced.
window.__VC_BRIDGE__ = null;
assert.strictEqual(window.__VC_BRIDGE__, b);
assert.ok(Object.isFrozen(b));

const p1 = b.invoke('get_servers');
const p2 = b.invoke('save_server', { server: { id: 'x' } });
assert.deepStrictEqual(sent[0], { id: 1, cmd: 'get_servers', args: {} });
assert.deepStrictEqual(sent[1], { id: 2, cmd: 'save_server', args: { server: { id: 'x' } } });
// Answers may come in any order; each settles its own request.
b.__resolve(2, false, 'Failed to save server');
b.__resolve(1, true, [{ id: 'a' }]);
assert.deepStrictEqual(await p1, [{ id: 'a' }]);
await assert.rejects(p2, (e) => e === 'Failed to save server');
b.__resolve(1, true, 'again');  // a second answer for an id is ignored

// Callbacks by numeric id; once=true ones are forgotten after the first call.
const seen = [];
const keep = b.transformCallback((p) => seen.push(['keep', p]), false);
const once = b.transformCallback((p) => seen.push(['once', p]), true);
assert.ok(Number.isInteger(keep) && once > keep);
b.__deliver(once, 1); b.__deliver(once, 2); b.__deliver(keep, 3); b.__deliver(keep, 4);
assert.deepStrictEqual(seen, [['once', 1], ['keep', 3], ['keep', 4]]);

// listen resolves with the shell's event id; unregisterListener drops the page-side callback.
const got = [];
const handler = b.transformCallback((e) => got.push(e), false);
const listening = b.invoke('plugin:event|listen',
                           { event: 'terminal-output', target: { kind: 'Any' }, handler });
assert.deepStrictEqual(sent[2].args, { event: 'terminal-output', target: { kind: 'Any' }, handler });
b.__resolve(sent[2].id, true, 17);
assert.strictEqual(await listening, 17);
const ev = { event: 'terminal-output', id: 17, payload: { tab_id: 't', data: 'x' } };
b.__deliver(handler, ev);
b.unregisterListener('terminal-output', 17);
b.__deliver(handler, ev);
assert.deepStrictEqual(got, [ev]);

// A batch from the shell: every payload to every listener named, in order; the answer settles
// once the listeners' promises have (a failing one counts as settled), and is null when no
// listener asked to be waited for.
const order = [];
let release;
const hold = new Promise((r) => (release = r));
const a = b.transformCallback((e) => { order.push(['a', e.id, e.payload]); }, false);
const c = b.transformCallback((e) => { order.push(['c', e.id, e.payload]); if (e.payload === 2) return hold; }, false);
const d = b.transformCallback(() => Promise.reject(new Error('sink failed')), false);
assert.strictEqual(b.__deliverAll([['terminal-output', [[a, 5]], [1]]]), null);
const answer = b.__deliverAll([['terminal-output', [[a, 5], [c, 6]], [2, 3]], ['other', [[d, 7]], [4]]]);
assert.deepStrictEqual(order, [['a', 5, 1], ['a', 5, 2], ['c', 6, 2], ['a', 5, 3], ['c', 6, 3]]);
let settledYet = false;
answer.then(() => (settledYet = true));
await new Promise((r) => setTimeout(r, 10));
assert.strictEqual(settledYet, false);
release();
assert.strictEqual(await answer, null);

// A transport failure rejects with a string.
globalThis.webkit.messageHandlers.vc.postMessage = () => { throw new Error('gone'); };
await assert.rejects(b.invoke('ping'), (e) => e === 'gone');
)JS";
    // The script is run as the shell supplies it, with only the message handler on window faked.
    run_in_node(window_bridge_script(), prelude, harness);
}

// Here requests go out through fetch and events come in as a text stream the page reads itself, so
// the page has to do the listener bookkeeping and pacing that involve the shell in the window
// transport.
TEST(BridgeScript, LoopbackTransport) {
    // One fake fetch serves both directions. "/events" returns a body whose reader hands out one
    // pushed piece per read, as bytes, and waits on wake when the queue is empty; wake keeps a
    // single resolver, so one read may be pending at a time. It never reports done, so the stream
    // stays open for the whole test. Other addresses are recorded in posts and get whatever answer
    // holds at that moment, which the harness changes between calls. tick gives pending promises
    // and reads 5 ms to run.
    const std::string prelude = R"JS(
const posts = [];
let answer = { ok: true, value: 'pong' };
// The event stream: the test pushes pieces of text, the page pulls them; `reads` counts pulls.
const stream = { queue: [], wake: null, reads: 0, url: null };
function push(text) {
  stream.queue.push(new TextEncoder().encode(text));
  if (stream.wake) { const w = stream.wake; stream.wake = null; w(); }
}
const tick = () => new Promise((r) => setTimeout(r, 5));
globalThis.fetch = async (url, init) => {
  if (url === '/events') {
    stream.url = url;
    return { body: { getReader: () => ({ read: async () => {
      stream.reads++;
      while (!stream.queue.length) await new Promise((r) => (stream.wake = r));
      return { done: false, value: stream.queue.shift() };
    } }) } };
  }
  posts.push({ url, body: JSON.parse(init.body), method: init.method });
  return { json: async () => answer };
};
)JS";
    // Posts carry no id, since each HTTP response belongs to its own request, and an ok answer
    // without a value becomes null. Cutting at 9 splits the text after 'data: {"e', inside the
    // JSON, so the bridge must keep the partial line until the rest comes. In the lane part each
    // flood event stores a new release: the first call frees "first" and lets "second" through,
    // which holds the lane again, and the second call frees "second". So the hold posts are one
    // true and one false, both naming stream 7 as announced by the "stream:" line.
    const std::string harness = R"JS(
const b = window.__VC_BRIDGE__;
await tick();
assert.strictEqual(stream.url, '/events');
assert.strictEqual(await b.invoke('ping'), 'pong');
assert.deepStrictEqual(posts[0], { url: '/invoke', method: 'POST', body: { cmd: 'ping', args: {} } });
answer = { ok: false, error: 'Server not found' };
await assert.rejects(b.invoke('get_processes', { serverId: 'x' }), (e) => e === 'Server not found');
answer = { ok: true };
assert.strictEqual(await b.invoke('delete_server', { id: 'x' }), null);

// Listeners live on the page: nothing is posted for listen or unlisten.
const count = posts.length;
const got = [];
const h1 = b.transformCallback((e) => got.push(['one', e]), false);
const h2 = b.transformCallback((e) => got.push(['two', e]), false);
const id1 = await b.invoke('plugin:event|listen', { event: 'terminal-output', target: { kind: 'Any' }, handler: h1 });
const id2 = await b.invoke('plugin:event|listen', { event: 'terminal-output', target: { kind: 'Any' }, handler: h2 });
assert.strictEqual(posts.length, count);
assert.notStrictEqual(id1, id2);
const payload = { tab_id: 'tab-1', data: 'hello' };
const message = (event, p) => 'data: ' + JSON.stringify({ event, payload: p }) + '\n\n';
// A message cut anywhere, several in one piece, a comment line: each event once, in order.
const two = message('terminal-output', payload) + ': keep-alive\n\n' + message('other', payload);
push(two.slice(0, 9));
push(two.slice(9));
await tick();
assert.deepStrictEqual(got, [['one', { event: 'terminal-output', id: id1, payload }],
                             ['two', { event: 'terminal-output', id: id2, payload }]]);

// A listener that answers with a promise holds its lane (a tab): the lane's later events wait
// for it while the stream is read on and other lanes' events are delivered, and the bridge is
// told that the lane is held, then that it is let go.
got.length = 0;
push('stream: 7\n\n');
let release;
const h3 = b.transformCallback((e) => {
  got.push(['three', e.payload.data]);
  return e.payload.tab_id === 'flood' ? new Promise((r) => (release = r)) : undefined;
}, false);
const id3 = await b.invoke('plugin:event|listen', { event: 'terminal-output', handler: h3 });
const inLane = (lane, p) => 'lane: ' + JSON.stringify(lane) + '\n' + message('terminal-output', p);
const three = () => got.filter((g) => g[0] === 'three').map((g) => g[1]);
const holds = () => posts.filter((p) => p.url === '/events/hold').map((p) => p.body);
push(inLane('flood', { tab_id: 'flood', data: 'first' }));
await tick();
assert.deepStrictEqual(holds(), [{ stream: 7, lanes: { flood: true } }]);
push(inLane('flood', { tab_id: 'flood', data: 'second' }) + inLane('quiet', { tab_id: 'quiet', data: 'echo' }));
await tick();
assert.deepStrictEqual(three(), ['first', 'echo']);
release();
await tick();
// The waiting event holds the lane again at once: the bridge hears nothing of the short release.
assert.deepStrictEqual(three(), ['first', 'echo', 'second']);
assert.deepStrictEqual(holds(), [{ stream: 7, lanes: { flood: true } }]);
release();
await tick();
assert.deepStrictEqual(holds(), [{ stream: 7, lanes: { flood: true } }, { stream: 7, lanes: { flood: false } }]);

assert.strictEqual(await b.invoke('plugin:event|unlisten', { event: 'terminal-output', eventId: id1 }), null);
b.unregisterListener('terminal-output', id2);
b.unregisterListener('terminal-output', id3);
got.length = 0;
push(message('terminal-output', payload));
await tick();
assert.strictEqual(got.length, 0);
)JS";
    // The prelude defines no webkit object, so the loopback script has to manage with fetch alone.
    run_in_node(loopback_bridge_script(), prelude, harness);
}

}  // namespace
}  // namespace vc::shell
