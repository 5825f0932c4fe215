// Page scripts shared by the editor tests in both engines: bodies of an async function, run in the main
// window's page (Playwright's evaluate in Chromium, the test driver in the desktop application).
import assert from 'node:assert/strict';

// The field each select of the editor shows, told apart by its first option, which no language changes.
export const selectFields = {
  rdp: 'protocol',
  'xterm-256color': 'sshTerminal',
  window: 'displayMode',
  dynamic: 'resizeBehavior',
  auto: 'colorDepth',
  prompt: 'certificateMode',
};

// Every select of the editor as {first option: value of the option shown}, null when none is chosen.
export const shownSelects = `
  const shown = {};
  for (const select of document.querySelectorAll('.editor-scroll select')) {
    shown[select.options[0].value] = select.selectedIndex < 0 ? null : select.options[select.selectedIndex].value;
  }
  return { lang: document.documentElement.lang, theme: document.documentElement.dataset.theme, shown };
`;

// What the selects must show for `profile`: one entry per select its kind has. `unlisted` is a value
// with no option of its own (a hand-edited file), which leaves its select without a chosen option.
export function expectedSelects(profile, unlisted = []) {
  const fieldsOf = {
    rdp: ['protocol', 'displayMode', 'resizeBehavior', 'colorDepth', 'certificateMode'],
    vnc: ['protocol'],
    ssh: ['protocol', 'sshTerminal'],
    sftp: ['protocol', 'sshTerminal'],
    mosh: ['protocol', 'sshTerminal'],
  };
  const expected = {};
  for (const [first, field] of Object.entries(selectFields)) {
    if (!fieldsOf[profile.protocol].includes(field)) continue;
    expected[first] = unlisted.includes(field) ? null : profile[field];
  }
  return expected;
}

// The parts of the page lying beyond the window's sides, and the containers that could be scrolled sideways.
const partsOutside = `
  const width = document.documentElement.clientWidth;
  const box = (e) => {
    const r = e.getBoundingClientRect();
    return { left: Math.round(r.left), right: Math.round(r.right) };
  };
  const name = (e) => e.tagName.toLowerCase() + (e.className && typeof e.className === 'string' ? '.' + e.className.trim().split(/\\s+/).join('.') : '');
  const outside = [];
  for (const e of document.querySelectorAll('.app-shell, .app-shell *')) {
    // xterm.js parks its measuring elements far off the page on purpose; the terminal itself is checked.
    if (e.parentElement?.closest('.xterm')) continue;
    const r = e.getBoundingClientRect();
    if (r.width === 0 && r.height === 0) continue;
    if (r.left < -0.5 || r.right > width + 0.5) outside.push(name(e) + ' ' + Math.round(r.left) + '..' + Math.round(r.right));
  }
  const scrollable = [document.scrollingElement, ...document.querySelectorAll(
    '.app-shell, .sidebar, .profile-list, .editor, .topbar, .editor-scroll, .actionbar, .session-section, .session-header')];
  const scrolledSideways = scrollable.filter((e) => e.scrollWidth > e.clientWidth || e.scrollLeft !== 0).map(name);
`;

// Where the main window's parts lie, in whole pixels of the viewport.
export const layoutProbe = `${partsOutside}
  const title = document.querySelector('.topbar-title');
  const status = document.querySelector('.status-text');
  const entry = document.querySelector('.profile.selected');
  return {
    width,
    outside: outside.slice(0, 12),
    scrolledSideways,
    sidebar: box(document.querySelector('.sidebar')),
    buttons: [...document.querySelectorAll('.actionbar button')].map((b) => ({ text: b.textContent, ...box(b) })),
    topbarHeight: Math.round(document.querySelector('.topbar').getBoundingClientRect().height),
    heading: { title: title.title, text: title.textContent, cut: title.scrollWidth > title.clientWidth },
    status: { title: status.title, text: status.textContent },
    entry: {
      name: entry.querySelector('.profile-name').title,
      meta: entry.querySelector('.profile-meta').title,
      right: box(entry).right,
    },
    inputs: [...document.querySelectorAll('.identity-card input')].map(box),
    card: box(document.querySelector('.identity-card')),
  };
`;

// The same in a session window: its header and frame.
export const sessionLayoutProbe = `${partsOutside}
  const title = document.querySelector('.session-title');
  return {
    width,
    outside: outside.slice(0, 12),
    scrolledSideways,
    title: { text: title.textContent, cut: title.scrollWidth > title.clientWidth },
    button: box(document.querySelector('.session-header button')),
    frame: box(document.querySelector('.session-frame')),
  };
`;

// The checks on one layoutProbe result of a window `width` wide, for a profile named `name` on `host`.
export function assertKeepsLayout(layout, { width, name, host, what }) {
  const at = `${what} at ${width} px`;
  assert.equal(layout.width, width, `${at}: viewport`);
  assert.deepEqual(layout.outside, [], `${at}: parts outside the window`);
  assert.deepEqual(layout.scrolledSideways, [], `${at}: sideways scrolling`);
  assert.deepEqual(layout.sidebar, { left: 0, right: 268 }, `${at}: sidebar`);
  assert.equal(layout.buttons.length, 3, `${at}: action bar`);
  for (const button of layout.buttons) {
    assert.ok(button.left >= 268 && button.right <= width, `${at}: ${button.text} at ${button.left}..${button.right}`);
  }
  assert.equal(layout.topbarHeight, 94, `${at}: top bar height`);
  assert.deepEqual(layout.heading, { title: name, text: name, cut: true }, `${at}: heading`);
  assert.equal(layout.status.title, layout.status.text, `${at}: status title`);
  assert.deepEqual(layout.entry, { name, meta: `RDP · ${host}`, right: layout.entry.right }, `${at}: list entry`);
  assert.ok(layout.entry.right <= 268, `${at}: list entry ends at ${layout.entry.right}`);
  for (const input of layout.inputs) {
    assert.ok(input.left >= layout.card.left && input.right <= layout.card.right, `${at}: input ${input.left}..${input.right}`);
  }
}
