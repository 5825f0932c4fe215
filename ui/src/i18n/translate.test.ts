import { describe, expect, test } from 'vitest';
import { describeErrorIn, translateIn, type Language } from './translate';

const US = '\u001f';

describe('translateIn', () => {
  test.each<[string, Language, string, Record<string, unknown> | undefined, string]>([
    ['key in neither dictionary is returned as it is', 'de', 'no.suchKey', undefined, 'no.suchKey'],
    ['a placeholder without a value stays', 'en', 'state.connected', undefined, '{name} was started in its own session window.'],
    ['a missing name given as empty leaves the rest', 'en', 'state.connected', { name: '' }, ' was started in its own session window.'],
    ['values are placed literally, $ and & included', 'en', 'state.saveFailed', { error: "$& $1 $$ $' &amp;" }, "Saving failed: $& $1 $$ $' &amp;"],
    ['every occurrence is replaced, other names stay', 'de', 'side.themeTitle', { label: 'Hell', name: 'x' }, 'Erscheinungsbild: Hell'],
    ['German text for the German language', 'de', 'state.ready', undefined, 'Bereit für eine sichere Verbindung'],
    ['an inherited member name is not a key', 'en', 'constructor', undefined, 'constructor'],
  ])('%s', (_name, language, key, params, expected) => {
    expect(translateIn(language, key, params)).toBe(expected);
  });

  test('a value that looks like a placeholder is not filled again', () => {
    expect(translateIn('en', '{a}-{b}-{a}', { a: '{b}', b: 'B' })).toBe('{b}-B-{b}');
  });
});

describe('describeErrorIn', () => {
  const cycle: Record<string, unknown> = {};
  cycle.self = cycle;

  test.each<[string, Language, unknown, string]>([
    ['key with a detail', 'en', `err.profileFileUnreadable${US}permission denied`, 'Could not read the profile file: permission denied'],
    ['key with a detail, German', 'de', `err.profileFileUnreadable${US}Zugriff verweigert`, 'Profildatei konnte nicht gelesen werden: Zugriff verweigert'],
    ['key alone keeps its placeholder', 'en', 'err.keychain', 'Keychain: {0}'],
    ['native key without an entry stays raw', 'en', 'err.objectStorageMoved', 'err.objectStorageMoved'],
    ['raw key with details stays whole, separators included', 'de', `err.s3CredentialsRequired${US}a${US}b`, `err.s3CredentialsRequired${US}a${US}b`],
    ['plain German sentence of the native side', 'en', 'Profil nicht gefunden.', 'Profil nicht gefunden.'],
    ['the shell’s own text', 'de', 'invalid args `id` for command `delete_profile`', 'invalid args `id` for command `delete_profile`'],
    ['an error object gives its message', 'en', new Error('err.nameAndHostRequired'), 'Please enter a name and a host.'],
    ['null', 'de', null, 'null'],
    ['undefined', 'en', undefined, 'undefined'],
    ['blanks around a known key', 'en', '  err.portRange \n', 'Ports must be between 1 and 65535.'],
    ['blanks around an unknown text are kept', 'en', '  Fehler  ', '  Fehler  '],
    ['detail with $& and $1 stands unchanged', 'en', `err.sshStart${US}$& $1 $\` &`, 'Could not start the SSH session: $& $1 $` &'],
    ['share name between German quotes', 'de', `err.shareNoComma${US}Daten,alt`, 'Die Ordnerfreigabe „Daten,alt“ darf kein Komma enthalten – FreeRDP trennt damit Name und Pfad.'],
    ['share name between English quotes', 'en', `err.shareNoComma${US}Data,old`, 'The folder share “Data,old” must not contain a comma – FreeRDP uses it to separate name and path.'],
    ['detail inside the parentheses', 'en', `err.freerdpExitedUnexpectedly${US}exit status: 147`, 'FreeRDP exited unexpectedly (exit status: 147).'],
    ['a detail that looks like a placeholder stays as it is', 'en', `err.keychain${US}{1}${US}x`, 'Keychain: {1}'],
    ['details beyond the placeholders are dropped', 'en', `err.keychain${US}one${US}two`, 'Keychain: one'],
    ['an empty detail fills its placeholder', 'en', `err.keychain${US}`, 'Keychain: '],
    ['a page key is translated like a native one', 'de', 'err.vncDisconnected', 'Die VNC-Verbindung wurde getrennt.'],
    ['a known key that is not an error key is not translated', 'en', 'state.ready', 'state.ready'],
    ['any other object gives its JSON text', 'en', { code: 5 }, '{"code":5}'],
    ['an object that cannot be JSON gives its plain text', 'en', cycle, '[object Object]'],
    ['a number', 'en', 42, '42'],
    ['a flag', 'de', false, 'false'],
  ])('%s', (_name, language, error, expected) => {
    expect(describeErrorIn(language, error)).toBe(expected);
  });
});
