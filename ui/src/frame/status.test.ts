import { createRoot } from 'solid-js';
import { beforeEach, expect, test } from 'vitest';
import { setEffectiveLanguage } from '../i18n/current';
import type { Language } from '../i18n/translate';
import { makeStatusText, type StatusRecord } from './status';
import { createAppState } from './state';

beforeEach(() => setEffectiveLanguage('en'));

const US = '\u001f';

test.each<[string, Language, StatusRecord, string]>([
  ['initial record', 'de', { key: 'state.ready' }, 'Bereit für eine sichere Verbindung'],
  ['name filled in', 'en', { key: 'state.connected', name: 'Office' }, 'Office was started in its own session window.'],
  ['missing name gives an empty name', 'en', { key: 'state.connected' }, ' was started in its own session window.'],
  ['missing error gives an empty error', 'de', { key: 'state.saveFailed' }, 'Speichern fehlgeschlagen: '],
  ['translated error with its detail', 'de', { key: 'state.loadFailed', error: `err.profileFileInvalid${US}line 3` }, 'Profile konnten nicht geladen werden: Ungültige Profildatei: line 3'],
  ['raw error text', 'en', { key: 'state.connectFailed', error: 'err.objectEmbeddedOnly' }, 'Connection failed: err.objectEmbeddedOnly'],
  ['an error that is null', 'en', { key: 'state.deleteFailed', error: null }, 'Deleting failed: null'],
  ['an error that is undefined but present', 'en', { key: 'state.deleteFailed', error: undefined }, 'Deleting failed: undefined'],
  ['a name with a placeholder of its own is not filled again', 'en', { key: 'state.vncConnected', name: '{error}' }, '{error} is connected in this VNC session.'],
])('%s', (_name, language, record, expected) => {
  setEffectiveLanguage(language);
  expect(makeStatusText(record)).toBe(expected);
});

test('the status text follows a change of language, error included', () => {
  const state = createRoot(() => createAppState(''));
  state.setStatus({ key: 'state.loadFailed', error: `err.profileFileUnreadable${US}EACCES` });
  expect(state.statusText()).toBe('Could not load profiles: Could not read the profile file: EACCES');
  setEffectiveLanguage('de');
  expect(state.statusText()).toBe('Profile konnten nicht geladen werden: Profildatei konnte nicht gelesen werden: EACCES');
});
