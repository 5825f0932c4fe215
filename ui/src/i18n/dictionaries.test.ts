import { describe, expect, test } from 'vitest';
import { expectedKeys } from './expected-keys.fixture';
import { dictionaries } from './translate';

const allKeys = Object.values(expectedKeys).flat();
const placeholders = (text: string) => [...text.matchAll(/\{\w+\}/g)].map((m) => m[0]).sort();

describe('dictionaries', () => {
  test('both hold exactly the expected 252 keys, each with a non-empty text', () => {
    expect(allKeys).toHaveLength(252);
    expect(new Set(allKeys).size).toBe(252);
    for (const [language, dictionary] of Object.entries(dictionaries)) {
      expect(Object.keys(dictionary).sort(), language).toEqual([...allKeys].sort());
      const empty = Object.entries(dictionary).filter(([, text]) => text.trim() === '');
      expect(empty, language).toEqual([]);
    }
  });

  test('each key has the same placeholders in both languages', () => {
    const differing = allKeys.filter(
      (key) => placeholders(dictionaries.de[key]).join() !== placeholders(dictionaries.en[key]).join(),
    );
    expect(differing).toEqual([]);
  });

  test('only section bodies carry markup, and it is well formed', () => {
    for (const [language, dictionary] of Object.entries(dictionaries)) {
      for (const [key, text] of Object.entries(dictionary)) {
        if (!key.endsWith('.body')) {
          expect(/<[a-z/]/i.test(text), `${language} ${key}`).toBe(false);
          continue;
        }
        const template = document.createElement('template');
        template.innerHTML = text;
        // Re-serialising a fragment the parser had to repair gives a different text.
        expect(template.innerHTML, `${language} ${key}`).toBe(text);
        expect(template.content.querySelectorAll('script, style, img, iframe').length).toBe(0);
      }
    }
  });

  test('the noVNC licence body holds the one link, the other bodies none', () => {
    for (const dictionary of Object.values(dictionaries)) {
      const links = allKeys.filter((k) => k.endsWith('.body')).flatMap((k) => (dictionary[k].match(/<a /g) ?? []).map(() => k));
      expect(links).toEqual(['license.novnc.body']);
    }
  });

  test.each([
    ['de', '„', '“'],
    ['en', '“', '”'],
  ] as const)('%s quotes with %s…%s and uses the one-character ellipsis', (language, open, close) => {
    const d = dictionaries[language];
    expect(d['err.shareNoComma']).toContain(`${open}{0}${close}`);
    expect(d['state.connecting'].endsWith(' …')).toBe(true);
    expect(d['err.windowTooSmall']).toContain('640 × 480');
    expect(Object.values(d).some((t) => t.includes('...'))).toBe(false);
  });

  test('licence texts name the versions this build ships', () => {
    for (const dictionary of Object.values(dictionaries)) {
      expect(dictionary['license.novnc.body']).toContain('1.7.0');
      expect(dictionary['license.modules.body']).toMatch(/SolidJS<\/b> 1\.9\.\d+/);
      expect(dictionary['license.modules.body']).toMatch(/@xterm\/xterm<\/code>\) 5\.5\.\d+/);
      expect(dictionary['license.modules.body']).toMatch(/@xterm\/addon-fit<\/code>\) 0\.10\.\d+/);
    }
  });
});
