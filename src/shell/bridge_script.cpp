#include "shell/bridge_script.hpp"

namespace vc::shell {

namespace {

// Shared core. `transport.send(id, cmd, args)` is supplied by the transport part, which may
// also set `localEvents` to keep event listeners on the page side. A listener's callback may
// return a promise: the transport then delivers no further events until it has settled, which
// is how a page that cannot keep up holds the backend's output instead of queueing it.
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

constexpr std::string_view kWindowTransport = R"JS(
  transport.localEvents = false;
  transport.send = function (id, cmd, args) {
    window.webkit.messageHandlers.vc.postMessage(
      JSON.stringify({ id: id, cmd: cmd, args: args }));
  };
})();
)JS";

// Events come as a server-sent event stream read through fetch rather than EventSource: the
// page reads the next piece only when its listeners are ready for more, so a page that cannot
// keep up leaves the data in the connection, and the bridge holds the backend's output.
constexpr std::string_view kLoopbackTransport = R"JS(
  transport.localEvents = true;
  transport.send = function (id, cmd, args) {
    fetch("/invoke", {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ cmd: cmd, args: args })
    }).then(function (r) { return r.json(); }).then(function (answer) {
      if (answer && answer.ok) settle(id, true, answer.value === undefined ? null : answer.value);
      else settle(id, false, answer ? answer.error : "no answer");
    }, function (e) { settle(id, false, String(e && e.message ? e.message : e)); });
  };
  function messages(block, results) {
    var data = [];
    block.split("\n").forEach(function (line) {
      if (line.indexOf("data:") === 0) data.push(line.slice(line.charAt(5) === " " ? 6 : 5));
    });
    if (!data.length) return;
    try { fanOut(JSON.parse(data.join("\n")), results); } catch (e) { console.error(e); }
  }
  async function readEvents() {
    try {
      var response = await fetch("/events", { cache: "no-store" });
      var reader = response.body.getReader();
      var decoder = new TextDecoder();
      var pending = "";
      for (;;) {
        var chunk = await reader.read();
        if (chunk.done) throw new Error("event stream ended");
        pending += decoder.decode(chunk.value, { stream: true });
        var results = [];
        for (var end = pending.indexOf("\n\n"); end >= 0; end = pending.indexOf("\n\n")) {
          messages(pending.slice(0, end), results);
          pending = pending.slice(end + 2);
        }
        var wait = settled(results);
        if (wait) await wait;
      }
    } catch (e) {
      // The bridge went away or the page is leaving; a new stream starts if the page stays.
      setTimeout(readEvents, 1000);
    }
  }
  readEvents();
})();
)JS";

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

std::string window_bridge_script() {
    std::string s(kCore);
    s += kWindowTransport;
    return s;
}

std::string loopback_bridge_script() {
    std::string s(kCore);
    s += kLoopbackTransport;
    return s;
}

std::string_view link_handler_script() {
    return kLinkHandler;
}

}  // namespace vc::shell
