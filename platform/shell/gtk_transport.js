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
        return post(message).then((text) => JSON.parse(text));
      },
    }),
    configurable: false,
  });
})();
