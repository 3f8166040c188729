#include "platform/backends/gtk/bridge_scripts.hpp"

namespace platform::gtk {
namespace {

constexpr std::string_view PAGE_WORLD_SCRIPT = R"JS((function () {
  "use strict";
  var CALL = "__telva_bridge_call", REPLY = "__telva_bridge_reply";
  var HELLO = "__telva_bridge_hello", READY = "__telva_bridge_ready";
  // Taken before any page script runs, so that a page replacing them later breaks nothing here.
  var addListener = EventTarget.prototype.addEventListener;
  var dispatch = EventTarget.prototype.dispatchEvent;
  var Custom = CustomEvent, Buffer = ArrayBuffer, isView = ArrayBuffer.isView;
  var stringify = JSON.stringify, parse = JSON.parse, Pending = Map, isArray = Array.isArray;
  var target = window;
  var pending = new Pending();
  var queued = [];
  var ready = false;
  var nextId = 1;

  function send(detail) {
    dispatch.call(target, new Custom(CALL, { detail: detail }));
  }

  addListener.call(target, READY, function () {
    if (ready) return;
    ready = true;
    var calls = queued;
    queued = [];
    for (var i = 0; i < calls.length; i++) send(calls[i]);
  });

  addListener.call(target, REPLY, function (event) {
    var detail = event.detail;
    if (!isArray(detail) || detail.length < 3) return;
    var entry = pending.get(detail[0]);
    if (!entry) return;
    pending.delete(detail[0]);
    if (detail[1] !== true) {
      entry.reject(String(detail[2]));
      return;
    }
    var value;
    try {
      value = parse(detail[2]);
    } catch (error) {
      entry.reject(String(error));
      return;
    }
    entry.resolve(value);
  });

  function invoke(command, args) {
    return new Promise(function (resolve, reject) {
      var text = null, bytes = null;
      if (args instanceof Buffer) {
        bytes = args;
      } else if (isView(args)) {
        bytes = args.buffer.slice(args.byteOffset, args.byteOffset + args.byteLength);
      } else {
        try {
          text = stringify(args === undefined ? {} : args);
        } catch (error) {
          reject(String(error));
          return;
        }
        if (typeof text !== "string") text = "{}";
      }
      var id = nextId++;
      pending.set(id, { resolve: resolve, reject: reject });
      var detail = [id, String(command), text, bytes];
      if (ready) send(detail); else queued.push(detail);
    });
  }

  Object.defineProperty(window, "__bridge", {
    value: Object.freeze({ invoke: invoke }),
    writable: false, enumerable: false, configurable: false
  });
  dispatch.call(target, new Custom(HELLO));
})();
)JS";

constexpr std::string_view BRIDGE_WORLD_HEAD = R"JS((function () {
  "use strict";
  var KEY = ")JS";

constexpr std::string_view BRIDGE_WORLD_TAIL = R"JS(";
  var CALL = "__telva_bridge_call", REPLY = "__telva_bridge_reply";
  var HELLO = "__telva_bridge_hello", READY = "__telva_bridge_ready";
  var handler = window.webkit.messageHandlers.telva;
  var isArray = Array.isArray, stringify = JSON.stringify, fromCharCode = String.fromCharCode;

  function answer(id, resolved, value) {
    window.dispatchEvent(new CustomEvent(REPLY, { detail: [id, resolved, value] }));
  }

  // One character per byte; the shell turns the text back into bytes.
  function byteText(buffer) {
    var view = new Uint8Array(buffer), parts = [];
    for (var i = 0; i < view.length; i += 32768)
      parts.push(fromCharCode.apply(null, view.subarray(i, i + 32768)));
    return parts.join("");
  }

  window.addEventListener(CALL, function (event) {
    var detail = event.detail;
    if (!isArray(detail) || detail.length < 4) return;
    var id = detail[0], command = detail[1], args = detail[2], bytes = detail[3];
    if (typeof id !== "number" || typeof command !== "string") return;
    var header = stringify({ key: KEY, cmd: command });
    var message;
    if (bytes instanceof ArrayBuffer) {
      message = [header, location.href, byteText(bytes)];
    } else if (typeof args === "string") {
      message = [header + "\n" + args, location.href];
    } else {
      return;
    }
    handler.postMessage(message).then(function (value) {
      // The shell answers a call with JSON text. A call it dropped is settled by WebKit with
      // no value; the page then hears nothing.
      if (typeof value === "string") answer(id, true, value);
    }, function (error) {
      answer(id, false, error && error.message !== undefined ? String(error.message) : String(error));
    });
  });

  window.addEventListener(HELLO, function () {
    window.dispatchEvent(new CustomEvent(READY));
  });
  window.dispatchEvent(new CustomEvent(READY));
})();
)JS";

}  // namespace

std::string page_world_bridge_script() { return std::string(PAGE_WORLD_SCRIPT); }

std::string bridge_world_script(std::string_view invocation_key) {
    // The key is hex text made by the shell; it needs no escaping inside the string literal.
    std::string script(BRIDGE_WORLD_HEAD);
    script += invocation_key;
    script += BRIDGE_WORLD_TAIL;
    return script;
}

}  // namespace platform::gtk
