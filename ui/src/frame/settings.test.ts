import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { language, translate } from '../i18n/current';
import {
  cycleLanguage,
  cycleTheme,
  initLanguage,
  initTheme,
  languageFromPreferred,
  languageGlyph,
  languageSetting,
  languageStorageKey,
  parseLanguageSetting,
  parseThemeSetting,
  themeGlyph,
  themeSetting,
  themeStorageKey,
} from './settings';

function preferLanguage(value: string | undefined) {
  Object.defineProperty(window.navigator, 'language', { value, configurable: true });
}

beforeEach(() => localStorage.clear());
afterEach(() => {
  preferLanguage('en-US');
  vi.restoreAllMocks();
});

describe('stored settings', () => {
  test.each([
    ['auto', 'auto'],
    ['light', 'light'],
    ['dark', 'dark'],
    ['Dark', 'auto'],
    [' dark', 'auto'],
    ['garbage', 'auto'],
    ['', 'auto'],
    [null, 'auto'],
  ])('appearance %j gives %s', (stored, expected) => {
    expect(parseThemeSetting(stored)).toBe(expected);
  });

  test.each([
    ['auto', 'auto'],
    ['de', 'de'],
    ['en', 'en'],
    ['DE', 'auto'],
    ['de-DE', 'auto'],
    ['fr', 'auto'],
    [null, 'auto'],
  ])('language %j gives %s', (stored, expected) => {
    expect(parseLanguageSetting(stored)).toBe(expected);
  });
});

test.each([
  ['de', 'de'],
  ['de-AT', 'de'],
  ['DE-ch', 'de'],
  ['en-US', 'en'],
  ['fr-FR', 'en'],
  ['', 'en'],
  [undefined, 'en'],
])('preferred language %j gives %s', (preferred, expected) => {
  expect(languageFromPreferred(preferred)).toBe(expected);
});

describe('language start and switch', () => {
  test.each([
    ['DE', 'de-CH', 'de'],
    ['DE', 'en-GB', 'en'],
    [null, 'de-DE', 'de'],
    ['garbage', undefined, 'en'],
    ['en', 'de-DE', 'en'],
    ['de', 'en-US', 'de'],
  ])('stored %j with preferred %j is %s, on the root element too', (stored, preferred, expected) => {
    if (stored !== null) localStorage.setItem(languageStorageKey, stored);
    preferLanguage(preferred);
    initLanguage();
    expect(language()).toBe(expected);
    expect(document.documentElement.lang).toBe(expected);
  });

  test('the cycle goes auto → de → en → auto and is stored each time', () => {
    preferLanguage('en-US');
    initLanguage();
    const seen = [];
    for (let i = 0; i < 3; i++) {
      cycleLanguage();
      seen.push([languageSetting(), localStorage.getItem(languageStorageKey), languageGlyph(languageSetting())]);
    }
    expect(seen).toEqual([
      ['de', 'de', 'DE'],
      ['en', 'en', 'EN'],
      ['auto', 'auto', '🌐'],
    ]);
  });

  test('a language change of the system is followed only while auto', () => {
    preferLanguage('en-US');
    initLanguage();
    preferLanguage('de-DE');
    window.dispatchEvent(new Event('languagechange'));
    expect(language()).toBe('de');
    cycleLanguage(); // de
    cycleLanguage(); // en
    preferLanguage('de-AT');
    window.dispatchEvent(new Event('languagechange'));
    expect(language()).toBe('en');
  });

  test('a store that cannot be written keeps the new setting for this page', () => {
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('quota', 'QuotaExceededError');
    });
    initLanguage();
    cycleLanguage();
    expect(languageSetting()).toBe('de');
    expect(translate('theme.dark')).toBe('Dunkel');
  });

  test('a store that cannot be read gives the defaults', () => {
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new DOMException('denied', 'SecurityError');
    });
    initTheme();
    initLanguage();
    expect([themeSetting(), languageSetting()]).toEqual(['auto', 'auto']);
  });
});

describe('appearance', () => {
  test('the cycle goes auto → light → dark → auto with its glyphs and the palette attribute', () => {
    initTheme();
    const seen = [];
    for (let i = 0; i < 3; i++) {
      cycleTheme();
      seen.push([
        themeSetting(),
        localStorage.getItem(themeStorageKey),
        themeGlyph(themeSetting()),
        document.documentElement.getAttribute('data-theme'),
      ]);
    }
    // Without media queries the system counts as not preferring light.
    expect(seen).toEqual([
      ['light', 'light', '\u2600\ufe0e', 'light'],
      ['dark', 'dark', '☾', 'dark'],
      ['auto', 'auto', '◐', 'dark'],
    ]);
  });

  test('the switch titles name the setting in the current language', () => {
    localStorage.setItem(languageStorageKey, 'de');
    localStorage.setItem(themeStorageKey, 'dark');
    initLanguage();
    initTheme();
    expect(translate('side.themeTitle', { label: translate(`theme.${themeSetting()}`) })).toBe('Erscheinungsbild: Dunkel');
    expect(translate('side.langTitle', { label: translate(`lang.${languageSetting()}`) })).toBe('Sprache: Deutsch');
  });
});
