#include "shell/bridge_script.hpp"

namespace vc::shell {

namespace {

// Shared core. `__vcSend(id, cmd, args)` is supplied by the transport part, which may also
// set `localEvents` to keep event listeners on the page side.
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
    if (!entry) return;
    if (entry.once) callbacks.delete(id);
    try { entry.fn(payload); } catch (e) { console.error(e); }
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
  function fanOut(event) {
    listeners.forEach(function (l, id) {
      if (l.event === event.event) {
        runCallback(l.handler, { event: event.event, id: id, payload: event.payload });
      }
    });
  }
  var bridge = {
    invoke: invoke,
    transformCallback: transformCallback,
    unregisterListener: unregisterListener,
    __resolve: settle,
    __deliver: runCallback,
    __fanOut: fanOut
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
  try {
    var source = new EventSource("/events");
    source.onmessage = function (m) {
      try { fanOut(JSON.parse(m.data)); } catch (e) { console.error(e); }
    };
  } catch (e) { console.error(e); }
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
      if (!/^(https?:\/\/|mailto:|tel:)/.test(href)) return;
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
