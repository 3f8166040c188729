#include "platform/backends/gtk/bridge_scripts.hpp"

namespace platform::gtk {
namespace {

constexpr std::string_view PAGE_WORLD_SCRIPT = R"JS((function () {
  "use strict";
  var OFFER = "__bridge_offer", ASK = "__bridge_ask", READY = "__bridge_ready";
  var CALL = "__bridge_call", REPLY = "__bridge_reply";
  // Taken before any page script runs, so that a page replacing them later breaks nothing here.
  var uncurry = Function.prototype.bind.bind(Function.prototype.call);
  var addListener = uncurry(EventTarget.prototype.addEventListener);
  var removeListener = uncurry(EventTarget.prototype.removeEventListener);
  var dispatch = uncurry(EventTarget.prototype.dispatchEvent);
  var dataOf = Object.getOwnPropertyDescriptor(CharacterData.prototype, "data");
  var getData = uncurry(dataOf.get), setData = uncurry(dataOf.set);
  var indexOf = uncurry(String.prototype.indexOf), slice = uncurry(String.prototype.slice);
  var charCodeAt = uncurry(String.prototype.charCodeAt), fromCharCode = String.fromCharCode;
  var mapGet = uncurry(Map.prototype.get), mapSet = uncurry(Map.prototype.set);
  var mapDelete = uncurry(Map.prototype.delete), push = uncurry(Array.prototype.push);
  var subarray = uncurry(Uint8Array.prototype.subarray), apply = Reflect.apply;
  var Plain = Event, Focus = FocusEvent, Bytes = Uint8Array, Buffer = ArrayBuffer, isView = ArrayBuffer.isView;
  var Shared = typeof SharedArrayBuffer === "function" ? SharedArrayBuffer : Buffer;
  var stringify = JSON.stringify, parse = JSON.parse, toText = String, Pending = Promise;
  var target = window;
  // The channel to the bridge world: a node outside the document, which document.open() and
  // the page's own handling of the window's events cannot reach.
  var channel = new Text("");
  var pending = new Map();
  var queued = [];
  var ready = false;
  var nextId = 1;

  function send(text) {
    setData(channel, text);
    dispatch(channel, new Plain(CALL));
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
    var text = getData(channel);
    var colon = indexOf(text, ":");
    var id = +slice(text, 0, colon);
    var entry = mapGet(pending, id);
    if (!entry) return;
    mapDelete(pending, id);
    var rest = slice(text, colon + 2);
    if (charCodeAt(text, colon + 1) !== 49) {
      entry.reject(rest);
      return;
    }
    var value;
    try {
      value = parse(rest);
    } catch (error) {
      entry.reject(toText(error));
      return;
    }
    entry.resolve(value);
  });

  function invoke(command, args) {
    return new Pending(function (resolve, reject) {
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
      var id = nextId++;
      mapSet(pending, id, { resolve: resolve, reject: reject });
      // "<id>:<kind><key length>:<key><body>"
      var text = id + ":" + kind + key.length + ":" + key + body;
      if (ready) send(text); else push(queued, text);
    });
  }

  Object.defineProperty(window, "__bridge", {
    value: Object.freeze({ invoke: invoke }),
    writable: false, enumerable: false, configurable: false
  });
  addListener(target, ASK, offer);
  offer();
})();
)JS";

constexpr std::string_view BRIDGE_WORLD_HEAD = R"JS((function () {
  "use strict";
  var KEY = ")JS";

constexpr std::string_view BRIDGE_WORLD_TAIL = R"JS(";
  var OFFER = "__bridge_offer", ASK = "__bridge_ask", READY = "__bridge_ready";
  var CALL = "__bridge_call", REPLY = "__bridge_reply";
  var handler = window.webkit.messageHandlers.HANDLER_NAME;
  var SMALL_BODY = 4096;
  var channel = null;

  function answer(text) {
    channel.data = text;
    channel.dispatchEvent(new Event(REPLY));
  }

  function call() {
    var text = channel.data;
    var colon = text.indexOf(":");
    var id = text.slice(0, colon);
    var kind = text.charAt(colon + 1);
    var lengthEnd = text.indexOf(":", colon + 2);
    var keyStart = lengthEnd + 1, keyEnd = keyStart + +text.slice(colon + 2, lengthEnd);
    var key = text.slice(keyStart, keyEnd);
    var form = "w";
    if (!key.isWellFormed()) {
      form = "u";
      key = key.toWellFormed();
    }
    var head = KEY + location.protocol + "//" + location.host + "\n" + kind + form + key.length + ":" + key;
    // A small body rides in the head's text; a large one apart, so that the shell judges the
    // key before it reads the body.
    var message = text.length - keyEnd <= SMALL_BODY ? head + text.slice(keyEnd) : [head, text.slice(keyEnd)];
    handler.postMessage(message).then(function (reply) {
      // A call the shell dropped is settled by WebKit with no value; the page then hears nothing.
      if (typeof reply === "string") answer(id + ":" + reply);
    }, function (error) {
      answer(id + ":0" + (error && error.message !== undefined ? String(error.message) : String(error)));
    });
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

std::string page_world_bridge_script() { return std::string(PAGE_WORLD_SCRIPT); }

std::string bridge_world_script(std::string_view invocation_key) {
    // The key is hex text made by the shell; it needs no escaping inside the string literal.
    std::string script(BRIDGE_WORLD_HEAD);
    script += invocation_key;
    script += BRIDGE_WORLD_TAIL;
    const std::string_view placeholder = "HANDLER_NAME";
    script.replace(script.find(placeholder), placeholder.size(), BRIDGE_HANDLER);
    return script;
}

}  // namespace platform::gtk
