/*
 * Builds the two scripts given to a page's top frame: a fixed page-world script, and a
 * bridge-world relay into which the run's invocation key and the message-handler name are spliced.
 * The page-world script exposes window.__bridge.invoke. It writes each call as one text and keeps
 * each call's promise settlers in a table keyed by call id. It hands a detached text node to the
 * other world. The bridge-world script takes that node, prefixes each call with the key and the
 * document's origin, and posts it to WebKit's handler. The shell's answer comes back on the same
 * node. Calls made before that handover are queued and sent in order.
 */
#include "platform/backends/gtk/bridge_scripts.hpp"

namespace platform::gtk {
namespace {

// The page-world script. Each invoke takes the next id and writes the call as one text: id 7,
// command "save" and args {x:1} give "7:j4:save{"x":1}", while an ArrayBuffer or typed array gives
// kind b with one character per byte. It then stores its promise's settlers by open addressing.
// With 16 slots, ids 16 and 32 both map to slot 0, so 32 lands in slot 1, and releasing 16 shifts
// 32 back into slot 0. The ninth waiting call doubles 16 slots to 32. A reply "12:1{...}" resolves
// call 12 with the parsed JSON, any other flag rejects with the remaining text, and unknown ids
// are ignored.
constexpr std::string_view PAGE_WORLD_SCRIPT = R"JS((function () {
  "use strict";
  var OFFER = "__bridge_offer", ASK = "__bridge_ask", READY = "__bridge_ready";
  var CALL = "__bridge_call", REPLY = "__bridge_reply";
  // Taken before any page script runs, so that a page replacing them later breaks nothing here.
  var uncurry = Function.prototype.bind.bind(Function.prototype.call);
  var bind = uncurry(Function.prototype.bind);
  var addListener = uncurry(EventTarget.prototype.addEventListener);
  var removeListener = uncurry(EventTarget.prototype.removeEventListener);
  var dispatchEvent = EventTarget.prototype.dispatchEvent, dispatch = uncurry(dispatchEvent);
  var dataOf = Object.getOwnPropertyDescriptor(CharacterData.prototype, "data");
  var slice = String.prototype.slice, fromCharCode = String.fromCharCode;
  var push = uncurry(Array.prototype.push);
  var subarray = uncurry(Uint8Array.prototype.subarray), apply = Reflect.apply;
  var Plain = Event, Focus = FocusEvent, Bytes = Uint8Array, Buffer = ArrayBuffer, isView = ArrayBuffer.isView;
  var Shared = typeof SharedArrayBuffer === "function" ? SharedArrayBuffer : Buffer;
  var stringify = JSON.stringify, parse = JSON.parse, toText = String, Pending = Promise;
  var target = window;
  // The channel to the bridge world: a node outside the document, which document.open() and
  // the page's own handling of the window's events cannot reach.
  var channel = new Text("");
  // Every call's work on the channel goes through functions bound to it, and a text is cut by
  // Reflect.apply with one array of arguments kept for that: a method called through `uncurry`
  // passes Function.prototype.call, which makes an array of its arguments each time.
  var setChannelData = bind(dataOf.set, channel), getChannelData = bind(dataOf.get, channel);
  var dispatchOnChannel = bind(dispatchEvent, channel);
  var sliceFrom = [0];
  // One event for every call: an event may be dispatched again once a dispatch of it is over,
  // and no listener on the channel dispatches on it.
  var callEvent = new Plain(CALL);
  // The settling functions of the calls waiting for their answers, in slots by call id. An id's
  // slot is its low bits or, when an older call still waits there, the next free slot after it;
  // ids come in order, so that is nearly always a call's own slot or the one beside it. The table
  // doubles only when half of it would wait, so it is as large as the most calls that have waited
  // at once ask for, however many calls have come and gone since (a call that waits long, such as
  // an open save panel, keeps one slot while later ids pass it by). A call thus allocates nothing
  // here (maps whose keys come and go rebuild their storage every few calls). A call writes only
  // slots that exist, so it reaches no setter that a page puts on the array prototype (making a
  // table pushes, as the queue does); id 0 marks a free slot.
  var slotIds, slotResolve, slotReject, mask = -1, waiting = 0;
  var captured = null, capturedReject = null;
  var queued = [];
  var ready = false;
  var nextId = 1;

  function makeSlots(size) {
    slotIds = [];
    slotResolve = [];
    slotReject = [];
    for (var i = 0; i < size; i++) {
      push(slotIds, 0);
      push(slotResolve, null);
      push(slotReject, null);
    }
    mask = size - 1;
  }

  // The table is never more than half full, so a free slot always comes.
  function place(id, resolve, reject) {
    var at = id & mask;
    while (slotIds[at] !== 0) at = (at + 1) & mask;
    slotIds[at] = id;
    slotResolve[at] = resolve;
    slotReject[at] = reject;
  }

  function hold(id, resolve, reject) {
    if (2 * (waiting + 1) > slotIds.length) {
      var ids = slotIds, resolves = slotResolve, rejects = slotReject;
      makeSlots(2 * ids.length);
      for (var i = 0; i < ids.length; i++) {
        if (ids[i] !== 0) place(ids[i], resolves[i], rejects[i]);
      }
    }
    place(id, resolve, reject);
    waiting++;
  }

  // The slot of the waiting call with this id (not 0), or -1 when none waits under it.
  function slotOf(id) {
    var at = id & mask, held;
    while ((held = slotIds[at]) !== id) {
      if (held === 0) return -1;
      at = (at + 1) & mask;
    }
    return at;
  }

  // Frees a slot. A call that was placed past its own slot, with the freed one in between, moves
  // back into it, so that no free slot ever lies between a waiting call and its own slot.
  function release(at) {
    var free = at, next = (at + 1) & mask, id;
    while ((id = slotIds[next]) !== 0) {
      // How far the call at `next` lies past its own slot, and how far past the free one.
      if (((next - (id & mask)) & mask) >= ((next - free) & mask)) {
        slotIds[free] = id;
        slotResolve[free] = slotResolve[next];
        slotReject[free] = slotReject[next];
        free = next;
      }
      next = (next + 1) & mask;
    }
    slotIds[free] = 0;
    slotResolve[free] = slotReject[free] = null;
    waiting--;
  }

  makeSlots(16);

  function send(text) {
    setChannelData(text);
    dispatchOnChannel(callEvent);
  }

  // The executor of every call's promise, one function for all of them.
  function capture(resolve, reject) {
    captured = resolve;
    capturedReject = reject;
  }

  // One character per byte.
  function byteText(view) {
    var text = "";
    for (var i = 0; i < view.length; i += 32768) text += apply(fromCharCode, null, subarray(view, i, i + 32768));
    return text;
  }

  function offer() {
    dispatch(target, new Focus(OFFER, { relatedTarget: channel }));
  }

  addListener(channel, READY, function () {
    if (ready) return;
    ready = true;
    removeListener(target, ASK, offer);
    var calls = queued;
    queued = [];
    for (var i = 0; i < calls.length; i++) send(calls[i]);
  });

  // "<id>:<1 and the JSON text of the value | 0 and the error text>"
  addListener(channel, REPLY, function () {
    var text = getChannelData();
    // Indexing a text reaches no method that a page can replace.
    var id = 0, at = 0, digit;
    while ((digit = text[at]) >= "0" && digit <= "9") {
      id = id * 10 + (digit - 0);
      at++;
    }
    var slot = id === 0 ? -1 : slotOf(id);
    if (slot < 0) return;
    var resolve = slotResolve[slot], reject = slotReject[slot];
    release(slot);
    sliceFrom[0] = at + 2;
    var rest = apply(slice, text, sliceFrom);
    if (text[at + 1] !== "1") {
      reject(rest);
      return;
    }
    var value;
    try {
      value = parse(rest);
    } catch (error) {
      reject(toText(error));
      return;
    }
    resolve(value);
  });

  // "<id>:<kind><key length>:<key><body>"
  function callText(id, command, args) {
    var kind, body;
    if (args instanceof Buffer || args instanceof Shared) {
      kind = "b";
      body = byteText(new Bytes(args));
    } else if (isView(args)) {
      kind = "b";
      body = byteText(new Bytes(args.buffer, args.byteOffset, args.byteLength));
    } else {
      kind = "j";
      // Arguments that JSON cannot write travel as an empty text, in which the command finds
      // no keys; the shell answers such a call like any other.
      try {
        body = stringify(args === undefined ? {} : args);
      } catch (error) {
        body = "";
      }
      if (typeof body !== "string") body = "";
    }
    var key = toText(command);
    return id + ":" + kind + key.length + ":" + key + body;
  }

  function invoke(command, args) {
    var id = nextId++, text;
    try {
      text = callText(id, command, args);
    } catch (error) {
      return new Pending(function (resolve, reject) {
        reject(error);
      });
    }
    var promise = new Pending(capture);
    hold(id, captured, capturedReject);
    captured = capturedReject = null;
    if (ready) send(text); else push(queued, text);
    return promise;
  }

  Object.defineProperty(window, "__bridge", {
    value: Object.freeze({ invoke: invoke }),
    writable: false, enumerable: false, configurable: false
  });
  addListener(target, ASK, offer);
  offer();
})();
)JS";

// The head ends inside an open string literal, so the key spliced after it becomes the value of
// KEY. Either world may run first. The bridge world listens for OFFER and then dispatches ASK,
// which the page world answers with another offer, and only the first offer whose relatedTarget is
// a Text node is taken. Taking it sends READY, which makes the page world flush its queue.
constexpr std::string_view BRIDGE_WORLD_HEAD = R"JS((function () {
  "use strict";
  var KEY = ")JS";

// Each call is posted as KEY, the origin, a newline, w (or u when toWellFormed had to mend the
// text), then the call text. A call longer than 4096 characters posts only its head, with the kind
// upper-cased, so "9:j4:save{...}" goes as "9:J4:save". Its body waits in bodies under "9" until a
// reply "9:2tok" arrives, and then goes as [KEY + "#9:tok", body]. Any other reply for that id
// drops the body and reaches the page. A postMessage that throws answers the id with "0" and the
// error text.
constexpr std::string_view BRIDGE_WORLD_TAIL = R"JS(";
  var OFFER = "__bridge_offer", ASK = "__bridge_ask", READY = "__bridge_ready";
  var CALL = "__bridge_call", REPLY = "__bridge_reply";
  var handler = window.webkit.messageHandlers.HANDLER_NAME;
  var SMALL_CALL = 4096;
  // The head of every call of this document, its origin read once, before any page script.
  var head = KEY + location.protocol + "//" + location.host + "\n";
  var keptHead = head + "w", mendedHead = head + "u";
  var channel = null;
  // One event for every answer (see the page world's call event).
  var replyEvent = new Event(REPLY);
  // The bodies of large calls whose heads the shell has not answered yet, by call id.
  var bodies = new Map();

  function answer(text) {
    channel.data = text;
    channel.dispatchEvent(replyEvent);
  }

  function idOf(text) {
    return text.slice(0, text.indexOf(":"));
  }

  // `text` starts with the call's id, the address of the answer when posting fails.
  function post(text, message) {
    try {
      handler.postMessage(message).then(relay, lost);
    } catch (error) {
      var id = idOf(text);
      bodies.delete(id);
      answer(id + ":0" + (error && error.message !== undefined ? String(error.message) : String(error)));
    }
  }

  // The shell's answer "<id>:" and 1 or 0, which goes to the page, or 2 and a token: the head of
  // a large call passed the check, and its body follows under that token.
  function relay(reply) {
    // A message the shell dropped is settled by WebKit with no value; no page is left to hear.
    if (typeof reply !== "string") return;
    if (bodies.size !== 0) {
      var id = idOf(reply), body = bodies.get(id);
      if (body !== undefined) {
        bodies.delete(id);
        if (reply.charCodeAt(id.length + 1) === 50) {
          post(reply, [KEY + "#" + id + ":" + reply.slice(id.length + 2), body]);
          return;
        }
      }
    }
    answer(reply);
  }

  // The shell answers every message that it takes with a text; WebKit rejects a posted message
  // only when it could not be delivered, as the page goes away, and then no page is left to hear.
  function lost() {}

  function call() {
    var text = channel.data, start = keptHead;
    // Only the key can hold unpaired surrogates: JSON text and byte text never do.
    if (!text.isWellFormed()) {
      start = mendedHead;
      text = text.toWellFormed();
    }
    if (text.length <= SMALL_CALL) {
      post(text, start + text);
      return;
    }
    // A large body waits here until the shell has accepted the call: the head goes alone, its
    // body kind in capitals.
    var colon = text.indexOf(":");
    var lengthEnd = text.indexOf(":", colon + 2);
    var keyEnd = lengthEnd + 1 + +text.slice(colon + 2, lengthEnd);
    bodies.set(text.slice(0, colon), text.slice(keyEnd));
    post(text, start + text.slice(0, colon + 1) + text.charAt(colon + 1).toUpperCase() + text.slice(colon + 2, keyEnd));
  }

  function take(event) {
    if (channel !== null || !(event.relatedTarget instanceof Text)) return;
    channel = event.relatedTarget;
    window.removeEventListener(OFFER, take);
    channel.addEventListener(CALL, call);
    channel.dispatchEvent(new Event(READY));
  }

  window.addEventListener(OFFER, take);
  window.dispatchEvent(new Event(ASK));
})();
)JS";

}  // namespace

// Holds no key, so the same text is returned on every call.
std::string page_world_bridge_script() { return std::string(PAGE_WORLD_SCRIPT); }

// The key lands unescaped inside a JavaScript string literal, so it must hold no quote, backslash
// or line break, or the script will not parse.
std::string bridge_world_script(std::string_view invocation_key) {
    // The key is hex text made by the shell; it needs no escaping inside the string literal.
    std::string script(BRIDGE_WORLD_HEAD);
    // The key sits between the head and tail, so the script reads KEY = "<key>".
    script += invocation_key;
    script += BRIDGE_WORLD_TAIL;
    // HANDLER_NAME appears once, in the tail's messageHandlers lookup.
    const std::string_view placeholder = "HANDLER_NAME";
    // find gives the first and only occurrence, which becomes BRIDGE_HANDLER, so the relay reads
    // window.webkit.messageHandlers.bridge.
    script.replace(script.find(placeholder), placeholder.size(), BRIDGE_HANDLER);
    return script;
}

}  // namespace platform::gtk
