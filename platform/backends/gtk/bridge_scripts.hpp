#pragma once
// The page side of the script bridge: two scripts for the top frame of every page.
//
// The page's own world gets `window.__bridge.invoke(command, args)`, which returns a Promise.
// The invocation key and the raw message handler live in a script world of their own
// (BRIDGE_WORLD), which the page's scripts and its subframes cannot reach. The two worlds share
// the DOM only, so calls and answers cross as CustomEvents on the window whose `detail` is
// structured-cloned between worlds (strings, numbers, arrays and ArrayBuffers survive):
//
//   page world  -> bridge world   CALL   [id, command, args JSON text or null, ArrayBuffer or null]
//   bridge world -> page world    REPLY  [id, resolved?, JSON text of the value | error text]
//   page world  -> bridge world   HELLO  (asks the bridge world to announce itself again)
//   bridge world -> page world    READY  (calls made before it are queued, then sent)
//
// The bridge world posts [message, document address] or [message, document address, bytes]
// to the handler, where message is the envelope text of bridge.hpp and bytes is a raw body as
// a text of code points 0 to 255 (one per byte): WebKit hands typed arrays to the shell as
// plain objects, while a text arrives whole.

#include <string>
#include <string_view>

namespace platform::gtk {

inline constexpr const char* BRIDGE_WORLD = "telva-bridge";
inline constexpr const char* BRIDGE_HANDLER = "telva";

// The page-world API; it holds no secret.
std::string page_world_bridge_script();

// The bridge-world relay carrying the run's invocation key.
std::string bridge_world_script(std::string_view invocation_key);

}  // namespace platform::gtk
