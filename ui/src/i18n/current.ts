import { createSignal } from 'solid-js';
import { describeErrorIn, translateIn, type Language } from './translate';

// The effective language of this page. German until the language start has run, like the start page's
// own lang attribute.
const [language, setLanguage] = createSignal<Language>('de');

export { language };

// Only the language settings of the frame change it.
export function setEffectiveLanguage(next: Language): void {
  setLanguage(next);
}

// Both read `language`, so every text rendered through them follows a change of language at once.
export function translate(key: string, params?: Record<string, unknown>): string {
  return translateIn(language(), key, params);
}

export function describeError(error: unknown): string {
  return describeErrorIn(language(), error);
}
