#pragma once
// The page side of the bridge: the script that defines window.__VC_BRIDGE__ at document start.
// One core for both transports; only the way a request leaves the page differs.
#include <string>
#include <string_view>

namespace vc::shell {

// The window: requests go to the script message handler `vc` as JSON text
// {"id":N,"cmd":NAME,"args":{...}}; the shell answers by evaluating
// window.__VC_BRIDGE__.__resolve(id, ok, value) and delivers events with __deliver.
std::string window_bridge_script();

// The loopback bridge: POST /invoke and GET /events (server-sent events) on the page's own
// origin; event listeners are kept and fanned out by the page.
std::string loopback_bridge_script();

// The link handler added to every page: a click on an anchor with target "_blank" and an
// http(s), mailto or tel address opens it with the system's handler instead.
std::string_view link_handler_script();

// Name of the script message handler the window bridge posts to.
inline constexpr std::string_view kMessageHandlerName = "vc";

}  // namespace vc::shell
