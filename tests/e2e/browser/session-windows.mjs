// Helpers of the session-window tests: the window a Connect opened, the status line a session window keeps
// hidden, and commands from the host's own input.
import { dataFolder } from './harness.mjs';

export { dataFolder };

const waitLimitMs = 15_000;

export async function until(what, check, limitMs = waitLimitMs) {
  const deadline = Date.now() + limitMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

// The page of a session window, once the host has made the window and the bench has opened its address.
export async function windowPage(bench, label) {
  await bench.waitForLine((l) => l.windowCreated?.label === label);
  const page = await until(`the page of ${label}`, () => bench.pagesByLabel.get(label));
  await page.waitForLoadState('domcontentloaded');
  return page;
}

// The status line is hidden in session windows, but its text is kept up to date all the same.
export const statusText = (page) => page.locator('.status-chip .status-text').textContent();

export async function waitForStatus(page, text) {
  await page
    .waitForFunction((t) => document.querySelector('.status-chip .status-text')?.textContent === t, text)
    .catch(async (error) => {
      throw new Error(`status ${JSON.stringify(await statusText(page))} instead of ${JSON.stringify(text)}`, {
        cause: error,
      });
    });
}

let nextId = 1;
// One application command through the host's own input, as a second client of the same native side.
export async function command(bench, cmd, args = {}) {
  const id = `session-test-${nextId++}`;
  bench.send({ id, cmd, args });
  const reply = await bench.waitForLine((l) => l.id === id);
  if (!reply.ok) throw new Error(reply.error);
  return reply.value;
}

// The application commands that pages opened from now on send over their bridge sockets, in order, and the
// events they receive.
export function recordCommands(context) {
  const sent = [];
  sent.events = [];
  const parse = (payload) => {
    try {
      return JSON.parse(String(payload));
    } catch {
      return undefined;
    }
  };
  context.on('page', (page) =>
    page.on('websocket', (socket) => {
      if (!socket.url().includes('/__velmora/ws')) return;
      socket.on('framesent', ({ payload }) => {
        const message = parse(payload);
        if (message?.kind === 'invoke') sent.push({ cmd: message.cmd, args: message.args });
      });
      socket.on('framereceived', ({ payload }) => {
        // A message of events: the line "events", then one event to a line.
        const lines = String(payload).split('\n');
        if (lines[0] === 'events') sent.events.push(...lines.slice(1).map(parse));
      });
    }),
  );
  return sent;
}
