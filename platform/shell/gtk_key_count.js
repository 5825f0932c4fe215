// The page's side of the input gate (gtk_input_gate.hpp): counts the keys the document is given, its own
// synthetic events aside. __velmoraKeysSeen(n) answers with the count once it has reached n. The two counts
// need not agree: an input method's composition gives the page a keydown more or fewer than the keys pressed.
// So it also answers once no key has come for 150 ms after the last one was taken in (keys still on their way
// come one right after another), and after two seconds in any case: a page busy for that long lets the click
// through rather than hold it for good. While nobody asks, a key costs a count and a clock reading; an ask is
// taken in after the keys before it.
(() => {
  "use strict";
  let seen = 0;
  let busy = false;
  let last = 0;
  const waiting = new Set();
  addEventListener("keydown", (event) => {
    if (!event.isTrusted) return;
    ++seen;
    last = performance.now();
    if (!waiting.size) return;
    // The key is taken in once this task has ended.
    busy = true;
    setTimeout(() => {
      busy = false;
      last = performance.now();
    });
    for (const w of waiting) if (seen >= w.n) w.end();
  }, true);
  Object.defineProperty(window, "__velmoraKeysSeen", {
    value: (n) => new Promise((done) => {
      const since = performance.now();
      let timer = 0;
      const w = { n, end: () => { waiting.delete(w); clearTimeout(timer); done(seen); } };
      const look = () => {
        const now = performance.now();
        if (seen >= n || (!busy && now - Math.max(last, since) >= 150) || now - since >= 2000) w.end();
        else timer = setTimeout(look, 30);
      };
      waiting.add(w);
      look();
    }),
  });
})();
