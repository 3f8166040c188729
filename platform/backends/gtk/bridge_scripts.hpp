#pragma once
// The page side of the script bridge: two scripts for the top frame of every page.
//
// The page's own world gets `window.__bridge.invoke(command, args)`, which returns a Promise.
// The invocation key and the raw message handler live in a script world of their own
// (BRIDGE_WORLD), which the page's scripts and its subframes cannot reach. The two worlds share
// the DOM only. At document start, before any page script, the page world hands the bridge
// world a text node that is in no document (as the relatedTarget of an OFFER event on the
// window; the bridge world ASKs for it when it comes second). From then on calls and answers
// cross as the node's data with a plain event on the node, which neither the page's scripts nor
// document.open() can reach:
//
//   page world  -> bridge world   CALL   "<id>:<kind><key length>:<command key><body>"
//   bridge world -> page world    REPLY  the shell's answer, "<id>:" and "1" and the value's JSON
//                                        text or "0" and the error text
//   bridge world -> page world    READY  (calls made before it are queued, then sent)
//
// Each side reuses one event object and one set of functions for every call. The bridge world
// posts the messages of platform/ipc/envelope.hpp to the handler, with the document's origin
// read once when the document starts: a small call as one text; for a large one the head alone
// and, once the shell has accepted it, the body under the token that the shell gave.

#include <string>
#include <string_view>

namespace platform::gtk {

inline constexpr const char* BRIDGE_WORLD = "page-bridge";
inline constexpr const char* BRIDGE_HANDLER = "bridge";

// The page-world API; it holds no secret.
std::string page_world_bridge_script();

// The bridge-world relay carrying the run's invocation key.
std::string bridge_world_script(std::string_view invocation_key);

}  // namespace platform::gtk
