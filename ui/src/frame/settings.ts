import { createSignal } from 'solid-js';
import { setEffectiveLanguage } from '../i18n/current';
import type { Language } from '../i18n/translate';

export type ThemeSetting = 'auto' | 'light' | 'dark';
export type LanguageSetting = 'auto' | 'de' | 'en';

export const themeStorageKey = 'velmora:theme:v1';
export const languageStorageKey = 'velmora:lang:v1';

const themeCycle: readonly ThemeSetting[] = ['auto', 'light', 'dark'];
const languageCycle: readonly LanguageSetting[] = ['auto', 'de', 'en'];
const lightQuery = '(prefers-color-scheme: light)';

// Stored values count only when they are exactly one of the settings: "DE" or "Dark" fall back to auto.
export function parseThemeSetting(stored: string | null | undefined): ThemeSetting {
  return themeCycle.find((s) => s === stored) ?? 'auto';
}

export function parseLanguageSetting(stored: string | null | undefined): LanguageSetting {
  return languageCycle.find((s) => s === stored) ?? 'auto';
}

function next<T>(cycle: readonly T[], current: T): T {
  return cycle[(cycle.indexOf(current) + 1) % cycle.length];
}

export function nextThemeSetting(current: ThemeSetting): ThemeSetting {
  return next(themeCycle, current);
}

export function nextLanguageSetting(current: LanguageSetting): LanguageSetting {
  return next(languageCycle, current);
}

export function themeGlyph(setting: ThemeSetting): string {
  return setting === 'light' ? '\u2600\ufe0e' : setting === 'dark' ? '☾' : '◐';
}

export function languageGlyph(setting: LanguageSetting): string {
  return setting === 'de' ? 'DE' : setting === 'en' ? 'EN' : '🌐';
}

// German for any regional German ("de", "de-AT", "DE-ch"); English for everything else, the empty text included.
export function languageFromPreferred(preferred: string | null | undefined): Language {
  if (typeof preferred !== 'string') return 'en';
  return preferred.toLowerCase().startsWith('de') ? 'de' : 'en';
}

function readStored(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

function store(key: string, value: string): void {
  try {
    window.localStorage.setItem(key, value);
  } catch {
    // A store that cannot be written keeps the new setting for this page only.
  }
}

const [themeSetting, setThemeSettingSignal] = createSignal<ThemeSetting>('auto');
const [languageSetting, setLanguageSettingSignal] = createSignal<LanguageSetting>('auto');

export { themeSetting, languageSetting };

export function detectLanguage(): Language {
  try {
    return languageFromPreferred(window.navigator.language);
  } catch {
    return 'en';
  }
}

function applyLanguage(setting: LanguageSetting): void {
  setLanguageSettingSignal(setting);
  const effective = setting === 'auto' ? detectLanguage() : setting;
  setEffectiveLanguage(effective);
  try {
    document.documentElement.lang = effective;
  } catch {
    // the attribute is cosmetic for assistive tools; the texts already follow the language
  }
}

export function initLanguage(): void {
  applyLanguage(parseLanguageSetting(readStored(languageStorageKey)));
  try {
    window.addEventListener('languagechange', () => {
      if (languageSetting() === 'auto') applyLanguage('auto');
    });
  } catch {
    // without the event the language stays as detected at start
  }
}

export function setLanguage(setting: LanguageSetting): void {
  store(languageStorageKey, setting);
  applyLanguage(setting);
}

export function cycleLanguage(): void {
  setLanguage(nextLanguageSetting(languageSetting()));
}

function lightMedia(): MediaQueryList | undefined {
  return typeof window.matchMedia === 'function' ? window.matchMedia(lightQuery) : undefined;
}

export function systemPrefersLight(): boolean {
  return lightMedia()?.matches ?? false;
}

export function effectiveTheme(setting: ThemeSetting): 'light' | 'dark' {
  if (setting !== 'auto') return setting;
  return systemPrefersLight() ? 'light' : 'dark';
}

function applyTheme(setting: ThemeSetting): void {
  setThemeSettingSignal(setting);
  document.documentElement.setAttribute('data-theme', effectiveTheme(setting));
}

export function initTheme(): void {
  applyTheme(parseThemeSetting(readStored(themeStorageKey)));
  lightMedia()?.addEventListener('change', () => {
    if (themeSetting() === 'auto') applyTheme('auto');
  });
}

export function setTheme(setting: ThemeSetting): void {
  store(themeStorageKey, setting);
  applyTheme(setting);
}

export function cycleTheme(): void {
  setTheme(nextThemeSetting(themeSetting()));
}
