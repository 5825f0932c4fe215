// The page's one bridge to the native side, installed before any page script runs.
//
// A shell defines window.__velmoraTransport first: { send(message) -> Promise<reply> }, where message is
// { kind: "invoke" | "shell", cmd, args } and reply is { ok: true, value } or { ok: false, error }.
// It delivers an event by calling window.__velmora.__dispatch(event, payload) with the payload already
// parsed; when a listener takes its time (it returned a Promise), __dispatch returns a Promise that settles
// once every listener has taken the event in. The shell counts an event as on its way until then and holds
// back further events to a page that has too many on their way.
//
// The page reaches this object only through ui/src/native/.
(function () {
  "use strict";
  if (window.__velmora) return;
  const transport = window.__velmoraTransport;
  const listeners = new Map(); // event name -> Set of handlers

  function send(kind, cmd, args) {
    let sent;
    try {
      sent = transport.send({ kind, cmd, args: args === undefined ? {} : args });
    } catch (e) {
      return Promise.reject(String(e && e.message ? e.message : e));
    }
    return Promise.resolve(sent).then((reply) => {
      if (reply && reply.ok === true) return reply.value === undefined ? null : reply.value;
      throw reply && typeof reply.error === "string" ? reply.error : String(reply && reply.error);
    });
  }

  const bridge = {
    // An application command: resolves with its reply value, rejects with its error text.
    invoke(cmd, args) {
      return send("invoke", cmd, args);
    },
    // One of the shell's own page commands; the shell checks it against the calling window's permissions.
    shell(cmd, args) {
      return send("shell", cmd, args);
    },
    // Listens to a native event; resolves with a function that stops listening.
    listen(event, handler) {
      return send("shell", "event.listen", { event }).then(() => {
        let set = listeners.get(event);
        if (!set) listeners.set(event, (set = new Set()));
        const entry = (payload) => handler(payload);
        set.add(entry);
        // The shell counts listeners: one stop for each start.
        return () => {
          const current = listeners.get(event);
          if (!current || !current.delete(entry)) return;
          if (current.size === 0) listeners.delete(event);
          send("shell", "event.unlisten", { event }).catch(() => {});
        };
      });
    },
    __dispatch(event, payload) {
      const set = listeners.get(event);
      if (!set) return undefined;
      const taking = [];
      for (const handler of Array.from(set)) {
        try {
          const result = handler(payload === undefined ? null : payload);
          if (result && typeof result.then === "function") taking.push(result.then(undefined, (e) => console.error(e)));
        } catch (e) {
          console.error(e);
        }
      }
      if (taking.length === 0) return undefined;
      return taking.length === 1 ? taking[0] : Promise.all(taking);
    },
  };
  Object.defineProperty(window, "__velmora", { value: Object.freeze(bridge), configurable: false });
})();
