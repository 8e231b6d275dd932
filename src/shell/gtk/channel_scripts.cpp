/*
 * Holds the JavaScript for both ends of the command channel and builds the script that carries an
 * event to the page. A call starts at invoke in the page's world, crosses to the isolated world as
 * a DOM event, and is posted to the native handler from there; the answer comes back as a second
 * DOM event. An event from the native side takes a shorter way: the built script raises it on the
 * document, and the page's listener runs the handlers it names. What crosses between the worlds is
 * always JSON text.
 */
#include "shell/gtk/channel_scripts.hpp"

#include <string>

#include "util/json/writer.hpp"

namespace velquor::shell::gtk {

// Each call waits in `pending` under its own number until a reply with that id takes it out, so
// answers may come in any order and a second one for the same id is ignored. The entry is made
// before the event is dispatched, because dispatchEvent runs its listeners at once. Likewise
// listen stores the handler before it asks the native side, so an early event finds it, and
// removes it if the request fails. Bytes given as the whole argument travel as base64; bytes
// nested in the arguments become arrays of numbers.
std::string_view page_channel_script() {
    return R"js((function () {
  "use strict";
  if (window.velquor) return;
  var pending = new Map();
  var handlers = new Map();
  var nextCall = 1;
  var nextHandler = 1;

  function wireValue(key, value) {
    if (value instanceof ArrayBuffer) return Array.from(new Uint8Array(value));
    if (ArrayBuffer.isView(value)) return Array.from(new Uint8Array(value.buffer, value.byteOffset, value.byteLength));
    return value;
  }
  function base64Of(bytes) {
    var view = bytes instanceof ArrayBuffer ? new Uint8Array(bytes) : new Uint8Array(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    var s = "";
    for (var i = 0; i < view.length; i++) s += String.fromCharCode(view[i]);
    return btoa(s);
  }
  function bufferOf(base64) {
    var s = atob(base64);
    var out = new Uint8Array(s.length);
    for (var i = 0; i < s.length; i++) out[i] = s.charCodeAt(i);
    return out.buffer;
  }

  document.addEventListener("__velquor_reply__", function (e) {
    var reply;
    try { reply = JSON.parse(e.detail); } catch (_) { return; }
    var call = pending.get(reply.id);
    if (!call) return;
    pending.delete(reply.id);
    if ("err" in reply) call.reject(reply.err);
    else if ("bytes" in reply) call.resolve(bufferOf(reply.bytes));
    else call.resolve(reply.ok);
  });
  document.addEventListener("__velquor_event__", function (e) {
    var message;
    try { message = JSON.parse(e.detail); } catch (_) { return; }
    message.handlers.forEach(function (id) {
      var handler = handlers.get(id);
      if (!handler) return;
      try { handler({ event: message.event, id: id, payload: message.payload }); } catch (err) { console.error(err); }
    });
  });

  function invoke(cmd, args) {
    return new Promise(function (resolve, reject) {
      var id = nextCall++;
      var call = { id: id, cmd: String(cmd) };
      if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) call.bytes = base64Of(args);
      else call.args = args === undefined ? {} : args;
      var text;
      try { text = JSON.stringify(call, wireValue); } catch (err) { reject(String(err)); return; }
      pending.set(id, { resolve: resolve, reject: reject });
      document.dispatchEvent(new CustomEvent("__velquor_call__", { detail: text }));
    });
  }
  function listen(event, handler) {
    var id = nextHandler++;
    handlers.set(id, handler);
    return invoke("plugin:event|listen", { event: event, handler: id }).then(function (eventId) {
      return function unlisten() {
        handlers.delete(id);
        return invoke("plugin:event|unlisten", { event: event, eventId: eventId });
      };
    }, function (err) { handlers.delete(id); throw err; });
  }
  function emit(event, payload) {
    return invoke("plugin:event|emit", { event: event, payload: payload });
  }
  Object.defineProperty(window, "velquor", {
    value: Object.freeze({ invoke: invoke, listen: listen, emit: emit }),
    enumerable: false, configurable: false, writable: false
  });
})();
)js";
}

// The bridge passes the text on unread and parses it only when the post itself fails, to find the
// id the error has to carry. If that fails too, the id stays null, which matches no waiting call,
// since the page counts from 1.
std::string_view isolated_bridge_script() {
    return R"js((function () {
  "use strict";
  var handler = window.webkit.messageHandlers.velquor;
  function answer(text) {
    document.dispatchEvent(new CustomEvent("__velquor_reply__", { detail: String(text) }));
  }
  document.addEventListener("__velquor_call__", function (e) {
    var text = e.detail;
    if (typeof text !== "string") return;
    handler.postMessage(text).then(answer, function (err) {
      var id = null;
      try { id = JSON.parse(text).id; } catch (_) {}
      answer(JSON.stringify({ id: id, err: String(err && err.message || err) }));
    });
  });
})();
)js";
}

std::string event_delivery_script(std::string_view detail_json) {
    std::string script = "document.dispatchEvent(new CustomEvent(\"__velquor_event__\", { detail: ";
    // Quotes the JSON text once more, as a string literal: {"event":"a"} goes in as
    // "{\"event\":\"a\"}", so the page's listener receives text for JSON.parse and not an object.
    json::append_string(script, detail_json);
    script += " }));";
    return script;
}

}  // namespace velquor::shell::gtk
