import { de } from './de';
import { en } from './en';

export type Language = 'de' | 'en';
export type Dictionary = Readonly<Record<string, string>>;

export const dictionaries: Readonly<Record<Language, Dictionary>> = { de, en };

const unitSeparator = '\u001f';

function lookup(language: Language, key: string): string | undefined {
  // Own properties only: a key such as "constructor" must not find an inherited member.
  const own = (d: Dictionary) => (Object.prototype.hasOwnProperty.call(d, key) ? d[key] : undefined);
  return own(dictionaries[language]) ?? own(dictionaries.en);
}

// One pass over the dictionary text: a value is inserted literally and never scanned again, so "$&", "$1"
// or a "{name}" inside a profile name or an error detail stays exactly as it came.
function fill(text: string, valueOf: (name: string) => string | undefined): string {
  return text.replace(/\{([^{}]*)\}/g, (placeholder, name: string) => valueOf(name) ?? placeholder);
}

export function translateIn(language: Language, key: string, params?: Record<string, unknown>): string {
  const text = lookup(language, key) ?? key;
  if (!params) return text;
  return fill(text, (name) => (Object.prototype.hasOwnProperty.call(params, name) ? String(params[name]) : undefined));
}

function plainText(value: unknown): string {
  try {
    return String(value);
  } catch {
    return Object.prototype.toString.call(value);
  }
}

function errorToText(error: unknown): { text: string; final: boolean } {
  if (error === null) return { text: 'null', final: true };
  if (error === undefined) return { text: 'undefined', final: true };
  if (error instanceof Error) return { text: error.message, final: false };
  if (typeof error === 'string') return { text: error, final: false };
  if (typeof error === 'object') {
    try {
      const json = JSON.stringify(error);
      if (typeof json === 'string') return { text: json, final: false };
    } catch {
      // a cycle or a throwing toJSON: fall back to the plain form below
    }
    return { text: plainText(error), final: true };
  }
  return { text: String(error), final: false };
}

export function describeErrorIn(language: Language, error: unknown): string {
  const { text, final } = errorToText(error);
  if (final) return text;
  const [key, ...details] = text.trim().split(unitSeparator);
  const entry = key.startsWith('err.') ? lookup(language, key) : undefined;
  if (entry === undefined) return text;
  return fill(entry, (name) => (/^(0|[1-9]\d*)$/.test(name) ? details[Number(name)] : undefined));
}
