// The desktop application (WebKitGTK under Xvfb, openbox as the window manager) while the keyring is busy
// with a person or goes away: gnome-keyring on the application's session bus, its unlock prompt shown by
// gcr's prompter on the application's display and answered by typing into it, and a terminal window
// logged in to a real sshd with a remote loop printing the time ten times a second.
//
// - While a save waits at the unlock prompt, the main window answers its page commands and the terminal's
//   output keeps coming; the save ends once the prompt is answered.
// - The keyring killed while its prompt is shown fails the waiting save at once, and the application lives on.
// - A keyring started again on the same files is found again: the stored password loads, a save works.
// - Keychain commands from two windows are answered in the order they were asked, each in its own window.
// - An RDP connect whose password read waits at the prompt holds the main window back no more than a save.
// - A keychain command asked right after a connect, without waiting for its reply, does not change the
//   password the client gets.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { chownSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { DesktopApp, appPath, sleep, until } from './desktop.mjs';
import { profile } from './fixtures.mjs';
import { Keyring, keyringPassword } from './keyring.mjs';
import { Sshd } from './peers.mjs';
import { WindowManager } from './window-manager.mjs';

const sshId = '76666666-6666-4666-8666-666666666666';
const rdpId = '77777777-7777-4777-8777-777777777777';
const terminal = `ssh-${sshId}`;
// Longer than the bound of one keychain call: a person taking their time at the prompt.
const answerAfterMs = 8000;
// The RDP client: the launch tests' stand-in, which records the argument lines it reads.
const fakeClient = path.join(path.dirname(appPath), '..', 'sessions', 'rdp', 'velmora_fake_freerdp');
const rdpProfile = profile(rdpId, 'Desk', 'rdp', 'desk.example', '2026-04-01T08:00:00.000Z');

let sshd, keyring, desktop, wm, clientRecord;
const skip = !DesktopApp.available() ? 'the desktop application is not built' : !Sshd.available() && 'needs root';

const x = (...args) =>
  spawnSync('xdotool', args, { env: { DISPLAY: desktop.display }, encoding: 'utf8', timeout: 10_000 }).stdout.trim();
const promptWindow = () => x('search', '--onlyvisible', '--class', 'gcr-prompter').split('\n')[0];

function answerPrompt(window) {
  x('windowactivate', '--sync', window);
  x('windowfocus', '--sync', window);
  x('type', '--delay', '20', keyringPassword);
  x('key', 'Return');
}

// A page command of `window` started without waiting for it: its outcome and the time it came (in the
// page's clock, shared by the pages of one application through Date.now()) land in window.__asked.
const ask = (window, name, cmd, args) =>
  desktop.run(
    `window.__asked ??= {};
     const entry = (window.__asked[${JSON.stringify(name)}] = { askedAt: Date.now() });
     window.__velmora.invoke(${JSON.stringify(cmd)}, ${JSON.stringify(args)}).then(
       (value) => Object.assign(entry, { ok: true, value, at: Date.now() }),
       (error) => Object.assign(entry, { ok: false, error: String(error), at: Date.now() }));
     return true;`,
    window,
  );
const outcome = (window, name) => desktop.run(`return window.__asked?.[${JSON.stringify(name)}] ?? null;`, window);
const settled = (window, name, limit = 30_000) =>
  until(`the reply to ${name}`, async () => {
    const { exitCode, signalCode } = desktop.app;
    if (exitCode !== null || signalCode !== null) throw new Error(`the application ended (${signalCode ?? exitCode})`);
    const o = await outcome(window, name);
    return o && 'ok' in o ? o : null;
  }, limit);
const invoke = (cmd, args, window = 'main') => desktop.run(`return await window.__velmora.invoke(${JSON.stringify(cmd)}, ${JSON.stringify(args)});`, window);

// How long the main window takes for one page command, end to end as the test sees it.
async function mainAnswerMs() {
  const started = Date.now();
  await desktop.run("await window.__velmora.invoke('list_profiles', {}); return true;");
  return Date.now() - started;
}

// The longest time between two output events the terminal page took in since `from` (Date.now() of the page).
const longestOutputGap = (from, to) =>
  desktop.run(
    `const times = window.__outputTimes.filter((t) => t >= ${from} && t <= ${to});
     let gap = 0;
     for (let i = 1; i < times.length; i++) gap = Math.max(gap, times[i] - times[i - 1]);
     return { gap, events: times.length };`,
    terminal,
  );

before(async () => {
  if (skip) return;
  sshd = await Sshd.start();
  const user = { uid: sshd.uid, gid: sshd.gid };
  keyring = await Keyring.start({ user });
  clientRecord = mkdtempSync(path.join(tmpdir(), 'velmora-rdp-record-'));
  chownSync(clientRecord, user.uid, user.gid);
  desktop = await DesktopApp.start({
    profiles: [
      { ...profile(sshId, 'Clock', 'ssh', '127.0.0.1', '2026-05-01T08:00:00.000Z'), sshPort: sshd.port, username: sshd.user },
      rdpProfile,
    ],
    user,
    env: { ...keyring.environment(), VELMORA_RDP_EXECUTABLE: fakeClient, FAKE_FREERDP_RECORD: clientRecord, FAKE_FREERDP_SLEEP_MS: '1500' },
  });
  keyring.showPromptsOn(desktop.display);
  wm = await WindowManager.start(desktop.display);

  // The terminal window, logged in, with the remote clock running.
  await until('the profile list', () => desktop.run("return document.querySelectorAll('.profile').length === 2;").catch(() => false));
  await desktop.run(`
    [...document.querySelectorAll('.profile')].find((e) => e.textContent.includes('Clock')).click();
    await new Promise((r) => setTimeout(r, 300));
    document.querySelector('button.connect').click();
    return true;`);
  const screen = () => desktop.run("return document.querySelector('.ssh-terminal .xterm-rows')?.innerText ?? '';", terminal).catch(() => '');
  const type = (text) =>
    desktop.run(
      `document.querySelector('.ssh-terminal textarea').dispatchEvent(new InputEvent('input', { data: ${JSON.stringify(text)}, inputType: 'insertText' })); return true;`,
      terminal,
    );
  const shows = (what, pattern) => until(what, async () => pattern.test(await screen()), 30_000);
  await shows('the login', /yes\/no|assword:/);
  if (/yes\/no/.test(await screen())) {
    await type('yes\r');
    await shows('the password prompt', /assword:\s*$/);
  }
  await type(`${sshd.password}\r`);
  await shows('the shell prompt', /\$\s*$/);
  // The shell hands the page its events as [name, payload] pairs to JSON.parse: each call with terminal
  // output is an arrival.
  await desktop.run(
    `window.__outputTimes = [];
     const parse = JSON.parse;
     JSON.parse = function (text, ...rest) {
       if (typeof text === 'string' && text.includes('["ssh-data",')) window.__outputTimes.push(Date.now());
       return parse.call(this, text, ...rest);
     };
     return true;`,
    terminal,
  );
  await type('while :; do date +tick-%T.%N; sleep 0.1; done\r');
  await shows('the clock', /tick-\d/);
});

after(async () => {
  await desktop?.run("setTimeout(() => window.__velmora.shell('window.close', {}), 0); return true;", terminal).catch(() => {});
  await wm?.stop();
  await desktop?.stop();
  await keyring?.stop();
  await sshd?.stop();
  if (clientRecord) rmSync(clientRecord, { recursive: true, force: true });
});

test('while a save waits at the unlock prompt, every window keeps answering and the terminal output keeps coming', { skip }, async () => {
  assert.equal(await invoke('save_password', { profileId: rdpId, password: 'before the lock' }), null);
  keyring.lock();
  assert.equal(promptWindow(), '');

  const from = await desktop.run('return Date.now();');
  // The person at the prompt answers it in their own time, whatever the application does meanwhile.
  let shownAt = null;
  const person = (async () => {
    const prompt = await until('the unlock prompt', promptWindow, 10_000);
    shownAt = Date.now();
    await sleep(answerAfterMs);
    answerPrompt(prompt);
    return Date.now();
  })();
  let answered = null;
  person.then((at) => (answered = at), () => {});
  const askedAt = Date.now();
  await ask('main', 'save', 'save_password', { profileId: rdpId, password: 'typed while locked' });
  let slowest = Date.now() - askedAt;
  await until('the unlock prompt', () => shownAt !== null, 10_000);
  while (answered === null && Date.now() - shownAt < answerAfterMs - 500) {
    slowest = Math.max(slowest, await mainAnswerMs());
    await sleep(250);
  }
  await person;
  const save = await settled('main', 'save');
  const repliedAfterMs = save.at - answered;
  const to = await desktop.run('return Date.now();');
  const output = await longestOutputGap(from, to);
  console.log(
    `prompt up ${answered - shownAt} ms: slowest main-window command ${slowest} ms; longest terminal output gap ${output.gap} ms ` +
      `(${output.events} output events); save replied ${repliedAfterMs} ms after the answer`,
  );
  assert.ok(slowest < 1000, `the main window took ${slowest} ms for a command while the prompt was up`);
  assert.ok(output.gap < 1000, `the terminal's output stopped for ${output.gap} ms`);
  assert.deepEqual({ ok: save.ok, value: save.value }, { ok: true, value: null });
  assert.ok(repliedAfterMs >= 0, 'the save replied before its prompt was answered');
  assert.equal(await invoke('load_password', { profileId: rdpId }), 'typed while locked');
});

test('the keyring killed while its prompt is shown fails the waiting save at once, and the application lives on', { skip }, async () => {
  keyring.lock();
  let killedAt = null;
  const crash = (async () => {
    await until('the unlock prompt', promptWindow, 10_000);
    await sleep(500);
    killedAt = Date.now();
    await keyring.killDaemon();
  })();
  const asking = ask('main', 'doomed', 'save_password', { profileId: rdpId, password: 'never stored' });
  await crash;
  await asking.catch(() => {});
  const save = await settled('main', 'doomed', 10_000);
  const failedAfterMs = save.at - killedAt;
  console.log(`the save failed ${failedAfterMs} ms after the keyring was killed: ${JSON.stringify(save.error)}`);
  assert.equal(save.ok, false);
  assert.match(save.error, /^err\.keychain\u001f./);
  assert.ok(failedAfterMs < 2000, `the save failed only after ${failedAfterMs} ms`);
  assert.ok((await mainAnswerMs()) < 1000);
  assert.ok(Array.isArray(await invoke('list_profiles', {}, terminal)));
});

test('a keyring started again on the same files is found again', { skip }, async () => {
  if (keyring.daemon.exitCode === null && keyring.daemon.signalCode === null) {
    assert.equal(await invoke('save_password', { profileId: rdpId, password: 'stored before the restart' }), null);
  }
  await keyring.killDaemon();
  await keyring.startDaemon();
  const stored = spawnSync('secret-tool', ['lookup', 'service', 'com.quarnel.velmora.password', 'account', rdpId], {
    env: { ...process.env, ...keyring.environment(), DISPLAY: '' },
    encoding: 'utf8',
    uid: sshd.uid,
    gid: sshd.gid,
  }).stdout;
  assert.notEqual(stored, '');
  assert.equal(await invoke('load_password', { profileId: rdpId }), stored);
  assert.equal(await invoke('save_password', { profileId: rdpId, password: 'after the restart' }), null);
  assert.equal(await invoke('load_password', { profileId: rdpId }), 'after the restart');
});

test('keychain commands from two windows are answered in the order asked, each in its own window', { skip }, async () => {
  keyring.lock();
  // The first waits at the prompt; the ones asked after it wait behind it and see what it stored.
  const person = (async () => {
    const prompt = await until('the unlock prompt', promptWindow, 10_000);
    await sleep(2000);
    answerPrompt(prompt);
  })();
  await ask('main', 'first save', 'save_password', { profileId: rdpId, password: 'first' });
  await ask(terminal, 'first load', 'load_password', { profileId: rdpId });
  await ask('main', 'second save', 'save_password', { profileId: rdpId, password: 'second' });
  await ask(terminal, 'second load', 'load_password', { profileId: rdpId });
  await person;

  const replies = [
    ['main', 'first save'],
    [terminal, 'first load'],
    ['main', 'second save'],
    [terminal, 'second load'],
  ];
  const got = [];
  for (const [window, name] of replies) got.push(await settled(window, name));
  assert.deepEqual(
    got.map((o) => [o.ok, o.value]),
    [
      [true, null],
      [true, 'first'],
      [true, null],
      [true, 'second'],
    ],
  );
  // Each load saw the save asked just before it, in the other window: the calls ran in the order asked. A
  // window's own replies come in its order; across windows the pages' clocks say little to a few ms, as
  // each page's process takes its replies in on its own.
  console.log(`replies at (ms after the first): ${got.map((o) => o.at - got[0].at).join(', ')}`);
  assert.ok(got[2].at >= got[0].at && got[3].at >= got[1].at);
});

test('an RDP connect waits for its password at the unlock prompt without holding the main window', { skip }, async () => {
  assert.equal(await invoke('save_password', { profileId: rdpId, password: 'rdp secret' }), null);
  keyring.lock();
  let shownAt = null;
  const person = (async () => {
    const prompt = await until('the unlock prompt', promptWindow, 10_000);
    shownAt = Date.now();
    await sleep(3000);
    answerPrompt(prompt);
    return Date.now();
  })();
  const askedAt = Date.now();
  await ask('main', 'connect', 'connect_profile', { profile: rdpProfile });
  let slowest = Date.now() - askedAt;
  await until('the unlock prompt', () => shownAt !== null, 10_000);
  while (Date.now() - shownAt < 2500) {
    slowest = Math.max(slowest, await mainAnswerMs());
    await sleep(250);
  }
  const beforeAnswer = await outcome('main', 'connect');
  const answered = await person;
  const connect = await settled('main', 'connect');
  console.log(`connect: slowest main-window command ${slowest} ms while the prompt was up; replied ${connect.at - answered} ms after the answer`);
  assert.ok(slowest < 1000, `the main window took ${slowest} ms for a command while the connect waited`);
  assert.equal(beforeAnswer.ok, undefined, 'the connect replied before its password was read');
  assert.deepEqual({ ok: connect.ok, value: connect.value }, { ok: true, value: null });
  assert.ok(readFileSync(path.join(clientRecord, 'stdin'), 'utf8').split('\n').includes('/p:rdp secret'));
});

test('a keychain command asked right after a connect leaves the password the client gets alone', { skip }, async () => {
  const stdinLines = () => {
    try {
      return readFileSync(path.join(clientRecord, 'stdin'), 'utf8');
    } catch {
      return '';
    }
  };
  const rounds = 4;
  const seen = [];
  for (const [cmd, args, storedAfter] of [
    ['save_password', (id) => ({ profileId: id, password: 'changed' }), 'changed'],
    ['forget_password', (id) => ({ profileId: id }), null],
    ['delete_profile', (id) => ({ id }), null],
  ]) {
    for (let round = 1; round <= rounds; round++) {
      const id = `78888888-8888-4888-8888-${String(seen.length).padStart(12, '0')}`;
      const name = `Order ${cmd} ${round}`;
      const stored = `stored for ${name}`;
      assert.equal(await invoke('save_password', { profileId: id, password: stored }), null);
      // One page script: the second command is asked before the connect has replied.
      const replies = await desktop.run(
        `const settle = (p) => p.then((value) => ({ ok: true, value }), (error) => ({ ok: false, error: String(error) }));
         const connect = settle(window.__velmora.invoke('connect_profile', ${JSON.stringify({ profile: { ...rdpProfile, id, name } })}));
         const after = settle(window.__velmora.invoke(${JSON.stringify(cmd)}, ${JSON.stringify(args(id))}));
         return [await connect, await after];`,
      );
      assert.deepEqual(replies, [{ ok: true, value: null }, { ok: true, value: null }], `${name}: ${JSON.stringify(replies)}`);
      // This round's client has written every line it read once its title is there and the last line is whole.
      const text = await until(`the argument lines of ${name}`, () => {
        const t = stdinLines();
        return t.includes(`\n/t:${name}\n`) && t.endsWith('\n') ? t : null;
      }, 10_000);
      const password = text.split('\n').find((line) => line.startsWith('/p:')) ?? null;
      seen.push({ name, password, expected: `/p:${stored}` });
      assert.equal(await invoke('load_password', { profileId: id }), storedAfter);
    }
  }
  console.log(`client passwords: ${seen.map((s) => `${s.name}: ${s.password === s.expected ? 'as stored' : JSON.stringify(s.password)}`).join('; ')}`);
  assert.deepEqual(
    seen.map((s) => [s.name, s.password]),
    seen.map((s) => [s.name, s.expected]),
  );
});
