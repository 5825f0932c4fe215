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
