/*
 * Builds the scripts that give a page its bridge object: requests go out as promises, and events
 * come in to registered callbacks. The core opens a function that each transport part closes, so
 * the two run as one closure and share the maps and helpers such as settle and fanOut. A request
 * is filed in pending under its number before transport.send runs; settle later removes it and
 * resolves or rejects its promise, ignoring an unknown number. A page that already has the bridge
 * returns at the top, before any transport code runs. The link handler is a separate script that
 * calls the finished bridge.
 */
#include "shell/bridge_script.hpp"

namespace vc::shell {

namespace {

// Shared core. `transport.send(id, cmd, args)` is supplied by the transport part, which may
// also set `localEvents` to keep event listeners on the page side. A listener's callback may
// return a promise: the transport then delivers no further events of that event's lane (a
// terminal's tab) until it has settled, which is how a pane that cannot keep up holds its tab's
// output in the backend instead of queueing it, while other tabs go on.
constexpr std::string_view kCore = R"JS((function () {
  if (window.__VC_BRIDGE__) return;
  var callbacks = new Map();
  var nextCallback = 1;
  var pending = new Map();
  var nextRequest = 1;
  var listeners = new Map();
  var nextEvent = 1;
  var transport = {};

  function transformCallback(fn, once) {
    var id = nextCallback++;
    callbacks.set(id, { fn: fn, once: !!once });
    return id;
  }
  function runCallback(id, payload) {
    var entry = callbacks.get(id);
    if (!entry) return undefined;
    if (entry.once) callbacks.delete(id);
    try { return entry.fn(payload); } catch (e) { console.error(e); }
    return undefined;
  }
  // What the callbacks returned, as one promise that settles when all of them have (a failed
  // one counts as settled), or null when none returned a promise.
  function settled(results) {
    var waits = [];
    for (var i = 0; i < results.length; i++) {
      var r = results[i];
      if (r && typeof r.then === "function") {
        waits.push(Promise.resolve(r).then(null, function (e) { console.error(e); }));
      }
    }
    return waits.length ? Promise.all(waits).then(function () { return null; }) : null;
  }
  function unregisterListener(event, eventId) {
    var l = listeners.get(eventId);
    if (l && l.event === event) {
      listeners.delete(eventId);
      callbacks.delete(l.handler);
    }
  }
  function settle(id, ok, value) {
    var p = pending.get(id);
    if (!p) return;
    pending.delete(id);
    if (ok) p.resolve(value); else p.reject(value);
  }
  function localEvent(cmd, args) {
    if (cmd === "plugin:event|listen") {
      var id = nextEvent++;
      listeners.set(id, { event: args && args.event, handler: args && args.handler });
      return id;
    }
    var l = listeners.get(args && args.eventId);
    if (l && l.event === (args && args.event)) listeners.delete(args.eventId);
    return null;
  }
  function invoke(cmd, args, options) {
    var request = send(cmd, args, options);
    if (cmd === "plugin:event|listen" && !transport.localEvents) {
      // Remember which callback the shell's event id belongs to, for unregisterListener.
      return request.then(function (id) {
        listeners.set(id, { event: args && args.event, handler: args && args.handler });
        return id;
      });
    }
    return request;
  }
  function send(cmd, args, _options) {
    return new Promise(function (resolve, reject) {
      if (args === undefined || args === null) args = {};
      if (transport.localEvents &&
          (cmd === "plugin:event|listen" || cmd === "plugin:event|unlisten")) {
        resolve(localEvent(cmd, args));
        return;
      }
      var id = nextRequest++;
      pending.set(id, { resolve: resolve, reject: reject });
      try {
        transport.send(id, String(cmd), args);
      } catch (e) {
        pending.delete(id);
        reject(String(e && e.message ? e.message : e));
      }
    });
  }
  // Page-side fan-out of an event that arrives without a listener id (loopback transport).
  function fanOut(event, results) {
    listeners.forEach(function (l, id) {
      if (l.event === event.event) {
        results.push(runCallback(l.handler, { event: event.event, id: id, payload: event.payload }));
      }
    });
  }
  // Several events at once from the window: each group names its event, its listeners as
  // [callback id, event id] pairs, and its payloads in order. Every payload reaches every
  // listener; the answer settles when the listeners are ready for more.
  function deliverAll(groups) {
    var results = [];
    for (var g = 0; g < groups.length; g++) {
      var name = groups[g][0], targets = groups[g][1], payloads = groups[g][2];
      for (var p = 0; p < payloads.length; p++) {
        for (var t = 0; t < targets.length; t++) {
          results.push(runCallback(targets[t][0],
                                   { event: name, id: targets[t][1], payload: payloads[p] }));
        }
      }
    }
    return settled(results);
  }
  var bridge = {
    invoke: invoke,
    transformCallback: transformCallback,
    unregisterListener: unregisterListener,
    __resolve: settle,
    __deliver: runCallback,
    __deliverAll: deliverAll
  };
  Object.freeze(bridge);
  Object.defineProperty(window, "__VC_BRIDGE__", {
    value: bridge, writable: false, configurable: false, enumerable: false
  });
)JS";

// Posting yields no answer here, so a request stays pending until __resolve is called from outside
// with the same id. With localEvents false, listen and unlisten are sent as ordinary requests; the
// answer to a listen is the event id under which invoke files the callback. __deliverAll is given
// callback ids directly, so the listeners map serves only unregisterListener. If posting throws,
// for example because the message handler is missing, the core drops the pending entry and rejects
// the promise at once.
constexpr std::string_view kWindowTransport = R"JS(
  transport.localEvents = false;
  transport.send = function (id, cmd, args) {
    window.webkit.messageHandlers.vc.postMessage(
      JSON.stringify({ id: id, cmd: cmd, args: args }));
  };
})();
)JS";

// Events come as a server-sent event stream read through fetch rather than EventSource, and
// paced per lane (a terminal's tab): the page reads the stream at once, and a lane whose
// listeners answer with a promise is held until it has settled: its next events wait here, the
// page tells the bridge, which sends that lane nothing more meanwhile, and so the backend holds
// that lane's output while the other lanes go on.
constexpr std::string_view kLoopbackTransport = R"JS(
  transport.localEvents = true;
  // The bridge ends the terminal sessions this page opened once its event stream closes.
  var page = Array.prototype.map.call(crypto.getRandomValues(new Uint8Array(16)), function (b) {
    return (b + 256).toString(16).slice(1);
  }).join("");
  transport.send = function (id, cmd, args) {
    fetch("/invoke", {
      method: "POST",
      headers: { "Content-Type": "application/json", "VC-Page": page },
      body: JSON.stringify({ cmd: cmd, args: args })
    }).then(function (r) { return r.json(); }).then(function (answer) {
      if (answer && answer.ok) settle(id, true, answer.value === undefined ? null : answer.value);
      else settle(id, false, answer ? answer.error : "no answer");
    }, function (e) { settle(id, false, String(e && e.message ? e.message : e)); });
  };
  // One stream's lanes: whether a promise holds them, what the bridge was last told of it, and
  // the events that wait.
  function pacedStream() {
    var stream = { id: null, lanes: new Map(), telling: false, gone: false };
    function lane(name) {
      var l = stream.lanes.get(name);
      if (!l) { l = { held: false, told: false, waiting: [] }; stream.lanes.set(name, l); }
      return l;
    }
    function deliver(name, event) {
      var l = lane(name);
      if (l.held) { l.waiting.push(event); return; }
      var results = [];
      try { fanOut(event, results); } catch (e) { console.error(e); }
      var wait = settled(results);
      if (!wait) return;
      l.held = true;
      tell();
      wait.then(function () {
        l.held = false;
        while (!l.held && l.waiting.length) deliver(name, l.waiting.shift());
        tell();
      });
    }
    // One message in flight at a time; a lane held and let go meanwhile is not worth one.
    function tell() {
      if (stream.telling || stream.gone || stream.id === null) return;
      var lanes = {}, any = false;
      stream.lanes.forEach(function (l, name) {
        if (l.held !== l.told) { lanes[name] = l.held; l.told = l.held; any = true; }
        if (!l.held && !l.waiting.length) stream.lanes.delete(name);
      });
      if (!any) return;
      stream.telling = true;
      fetch("/events/hold", {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify({ stream: stream.id, lanes: lanes })
      }).then(null, function () {}).then(function () {
        stream.telling = false;
        tell();
      });
    }
    stream.message = function (block) {
      var data = [], name = "", event;
      try {
        block.split("\n").forEach(function (line) {
          var value = line.slice(line.indexOf(":") + 1);
          if (value.charAt(0) === " ") value = value.slice(1);
          if (line.indexOf("data:") === 0) data.push(value);
          else if (line.indexOf("lane:") === 0) name = String(JSON.parse(value));
          else if (line.indexOf("stream:") === 0) stream.id = Number(value);
        });
        if (!data.length) return;
        event = JSON.parse(data.join("\n"));
      } catch (e) { console.error(e); return; }
      deliver(name, event);
    };
    return stream;
  }
  async function readEvents() {
    var stream = pacedStream();
    try {
      var response = await fetch("/events", { cache: "no-store", headers: { "VC-Lane-Holds": "1", "VC-Page": page } });
      var reader = response.body.getReader();
      var decoder = new TextDecoder();
      var pending = "";
      for (;;) {
        var chunk = await reader.read();
        if (chunk.done) throw new Error("event stream ended");
        pending += decoder.decode(chunk.value, { stream: true });
        for (var end = pending.indexOf("\n\n"); end >= 0; end = pending.indexOf("\n\n")) {
          stream.message(pending.slice(0, end));
          pending = pending.slice(end + 2);
        }
      }
    } catch (e) {
      // The bridge went away or the page is leaving; a new stream starts if the page stays.
      stream.gone = true;
      setTimeout(readEvents, 1000);
    }
  }
  readEvents();
})();
)JS";

// One listener on the body climbs from the clicked element to the nearest enclosing link, so a
// click on an icon inside a link counts. Only links with target _blank and an http, https, mailto
// or tel address are taken over; others keep the browser's own behaviour. The href property is the
// resolved address, so a relative link is tested with the page's scheme. While the document is
// loading the body may not exist yet, hence the wait for DOMContentLoaded. The bridge is looked up
// at the click, so this script may run before the bridge script.
constexpr std::string_view kLinkHandler = R"JS((function () {
  function install() {
    if (!document.body) return;
    document.body.addEventListener("click", function (e) {
      var el = e.target;
      while (el && !(el.tagName && el.tagName.toLowerCase() === "a")) el = el.parentElement;
      if (!el) return;
      var href = el.href;
      if (!href || el.target !== "_blank") return;
      if (!/^(https?:\/\/|mailto:|tel:)/i.test(href)) return;
      e.preventDefault();
      if (window.__VC_BRIDGE__) {
        window.__VC_BRIDGE__.invoke("plugin:shell|open", { path: href }).catch(function () {});
      }
    });
  }
  if (document.readyState === "loading") {
    document.addEventListener("DOMContentLoaded", install);
  } else {
    install();
  }
})();
)JS";

}  // namespace

// The order matters: kCore alone is not a complete script, and the transport part fills in the
// transport object that kCore declares. The bridge is on window before send is set, but both
// happen in one uninterrupted run, so page code cannot call invoke in between.
std::string window_bridge_script() {
    std::string s(kCore);
    s += kWindowTransport;
    return s;
}

// Suppose events 1, 2 and 3 arrive for one lane and a callback answers 1 with a promise: 2 and 3
// are queued, and the bridge is told that the lane is held. When the promise settles, 2 is
// delivered; if it brings another promise, 3 stays queued, which keeps the order, and no message
// is sent because the bridge already knows of a hold. Once the queue is empty and nothing holds
// the lane, the release is sent and the lane forgotten. No hold is reported before a "stream:"
// line has given the stream its number.
std::string loopback_bridge_script() {
    std::string s(kCore);
    // A chunk may end anywhere: the unfinished block stays in the text buffer, and the decoder
    // keeps a half-read character. A stream that ends or fails is marked gone, so it reports no
    // more holds, and a new one with empty lanes starts after 1000 ms. The page id is made once
    // and so outlives reconnects. It is 16 random bytes as 32 hex digits, where adding 256 keeps a
    // leading zero: 10 becomes 10a, cut to 0a.
    s += kLoopbackTransport;
    return s;
}

// The view points at a constant, so it stays valid for the whole run. Run the script once per
// page: each run adds another listener, and one click would then be opened several times.
std::string_view link_handler_script() {
    return kLinkHandler;
}

}  // namespace vc::shell
