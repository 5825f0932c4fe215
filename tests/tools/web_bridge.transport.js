// The browser mode's transport for bridge.js: one WebSocket to the headless host per page. Requests carry an
// id and are answered by id; events arrive unasked, numbered and several to a message (the line "events",
// then one event to a line), go in order to the bridge's dispatcher with their payloads as parsed here, and
// are reported taken ({"taken": [numbers]}) once the page's listeners have taken them in, which lets the
// host send more.
(function (windowLabel) {
  "use strict";
  if (window.__velmoraTransport) return;
  const socket = new WebSocket(
    "ws://" + location.host + "/__velmora/ws?window=" + encodeURIComponent(windowLabel),
  );
  const pending = new Map();
  const queued = [];
  let nextId = 1;
  let closedText = null;

  socket.addEventListener("open", () => {
    for (const text of queued.splice(0)) socket.send(text);
  });
  // Each event of a message is parsed and handed on before the next is parsed: what a listener does not
  // keep of its payload is garbage at once instead of living as long as the whole message.
  function takeEvents(lines) {
    const sequences = [];
    const taking = [];
    for (let i = 1; i < lines.length; i++) {
      let event;
      try {
        event = JSON.parse(lines[i]);
      } catch (_) {
        continue;
      }
      sequences.push(event.sequence);
      try {
        const result = window.__velmora && window.__velmora.__dispatch(event.event, event.payload ?? null);
        if (result && typeof result.then === "function") taking.push(result);
      } catch (e) {
        console.error(e);
      }
    }
    const taken = () => socket.send(JSON.stringify({ taken: sequences }));
    if (taking.length > 0) Promise.all(taking).then(taken, taken);
    else taken();
  }

  socket.addEventListener("message", (message) => {
    if (typeof message.data === "string" && message.data.startsWith("events\n")) {
      takeEvents(message.data.split("\n"));
      return;
    }
    let data;
    try {
      data = JSON.parse(message.data);
    } catch (_) {
      return;
    }
    const settle = pending.get(data.id);
    if (!settle) return;
    pending.delete(data.id);
    settle(data);
  });
  socket.addEventListener("close", () => {
    closedText = "the headless host closed the bridge";
    for (const settle of pending.values()) settle({ ok: false, error: closedText });
    pending.clear();
  });

  Object.defineProperty(window, "__velmoraTransport", {
    value: Object.freeze({
      send(message) {
        if (closedText !== null) return Promise.resolve({ ok: false, error: closedText });
        const id = nextId++;
        const text = JSON.stringify({ id, kind: message.kind, cmd: message.cmd, args: message.args });
        return new Promise((resolve) => {
          pending.set(id, resolve);
          if (socket.readyState === WebSocket.OPEN) socket.send(text);
          else queued.push(text);
        });
      },
    }),
    configurable: false,
  });
})(__VELMORA_WINDOW_LABEL__);
