// The desktop window's bridge, injected at document start into the top frame of pages served from
// morvane://localhost only. The host appends the call with this run's nonce; every message to the
// host carries it, so a frame without it (a design page in a canvas frame) is refused.
(function (nonce) {
  "use strict";
  var channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.morvane;
  if (!channel) return;

  // The host answers every message with a JSON text: {"ok":true,"value":…} or {"ok":false,"error":"…"}.
  function send(message) {
    message.nonce = nonce;
    return channel.postMessage(JSON.stringify(message)).then(function (text) {
      var answer = JSON.parse(text);
      if (answer.ok) return answer.value;
      throw answer.error;
    });
  }

  var listeners = new Map();
  var nextId = 1;

  function listen(event, handler) {
    if (typeof handler !== "function") return Promise.reject("listen needs a handler function");
    var name = String(event);
    var id = nextId++;
    var set = listeners.get(name);
    if (!set) {
      set = new Map();
      listeners.set(name, set);
    }
    set.set(id, handler);
    return Promise.resolve(function unlisten() {
      var current = listeners.get(name);
      if (current) current.delete(id);
    });
  }

  // Called by the host with one batch of events, oldest first: [[name, payload], ...].
  function deliver(key, batch) {
    if (key !== nonce) return;
    for (var i = 0; i < batch.length; i++) {
      var name = batch[i][0];
      var set = listeners.get(name);
      if (!set) continue;
      var payload = batch[i][1];
      set.forEach(function (handler, id) {
        try {
          handler({ event: name, id: id, payload: payload });
        } catch (e) {
          console.error(e);
        }
      });
    }
  }

  var host = Object.freeze({
    invoke: function (command, args) {
      return send({ op: "invoke", command: String(command), args: args === undefined ? {} : args });
    },
    listen: listen,
    openUrl: function (url) {
      return send({ op: "openUrl", url: String(url) });
    },
    reveal: function (path) {
      return send({ op: "reveal", path: String(path) });
    },
    pickFolder: function (title) {
      return send({ op: "pickFolder", title: title == null ? "" : String(title) });
    },
  });

  Object.defineProperty(window, "__MORVANE_DESKTOP__", { value: host, enumerable: false });
  Object.defineProperty(window, "__morvane_deliver__", { value: deliver, enumerable: false });
})
