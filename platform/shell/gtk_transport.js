// The GTK shell's transport for bridge.js: every message goes to the native side through the script message
// handler "velmora", whose reply settles the Promise that postMessage returns. The reply arrives as JSON
// text, { ok: true, value } or { ok: false, error }.
(function () {
  "use strict";
  if (window.__velmoraTransport) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers.velmora;
  if (!handler) return;
  const post = handler.postMessage.bind(handler);
  Object.defineProperty(window, "__velmoraTransport", {
    value: Object.freeze({
      send(message) {
        // As JSON text: one string crosses to the native side as one copy, where an object would be
        // rebuilt there value by value on the application's main thread.
        return post(JSON.stringify(message)).then((text) => JSON.parse(text));
      },
    }),
    configurable: false,
  });
})();
