// The interface language (Thai or English) and the translator. Every text of the pages is written in
// Thai; English comes only from the text table, looked up by the exact Thai text.
import { TEXTS } from './texts/index.ts';

export type Language = 'th' | 'en';

const LANGUAGE_KEY = 'duvuzav.lang';
const THAI = /[\u0E00-\u0E7F]/;

// The stored choice wins; otherwise the browser's language: Thai for a "th…" tag (or none), else English.
export function chooseLanguage(stored: string | null | undefined, browser: string | null | undefined): Language {
  if (stored === 'th' || stored === 'en') return stored;
  return (browser || 'th').toLowerCase().startsWith('th') ? 'th' : 'en';
}

function storedLanguage(): string | null {
  try {
    return localStorage.getItem(LANGUAGE_KEY);
  } catch {
    return null;
  }
}

let current: Language | undefined;

export function uiLanguage(): Language {
  current ??= chooseLanguage(storedLanguage(), typeof navigator === 'undefined' ? null : navigator.language);
  return current;
}

export function uiLocale(): 'th-TH' | 'en-US' {
  return uiLanguage() === 'th' ? 'th-TH' : 'en-US';
}

export function setUiLanguage(language: Language, persist = true): void {
  current = language;
  if (!persist) return;
  try {
    localStorage.setItem(LANGUAGE_KEY, language);
  } catch {
    // Without storage the choice lasts for this page load only.
  }
  document.documentElement.lang = language;
}

export type Placeholders = Readonly<Record<string, unknown>>;

// Every "{name}" whose value is given is replaced; a missing (undefined or null) value stays as written.
export function fillPlaceholders(text: string, values?: Placeholders): string {
  if (!values) return text;
  return text.replace(/\{([A-Za-z0-9_]+)\}/g, (whole, name: string) => {
    const value = Object.prototype.hasOwnProperty.call(values, name) ? values[name] : undefined;
    return value === undefined || value === null ? whole : String(value);
  });
}

const reported = new Set<string>();

// The English of a Thai text in an English interface (the text itself in Thai, or without a row).
export function englishOf(key: string): string {
  const value = TEXTS.get(key);
  if (value !== undefined) return value;
  if (!reported.has(key)) {
    reported.add(key);
    console.debug('[i18n] missing English for:', key);
  }
  return key;
}

export function translate(key: string, values?: Placeholders): string {
  return fillPlaceholders(uiLanguage() === 'en' ? englishOf(key) : key, values);
}

export const t = translate;

// Translates the static Thai texts under `root`, and three attributes, once per page load.
export function translatePage(root: ParentNode = document): void {
  const whole = root === document;
  if (whole) document.documentElement.lang = uiLanguage();
  if (uiLanguage() !== 'en') return;
  const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  const nodes: Text[] = [];
  for (let node = walker.nextNode(); node; node = walker.nextNode()) nodes.push(node as Text);
  for (const node of nodes) {
    const text = node.data;
    const candidate = text.replace(/\s+/g, ' ').trim();
    if (!candidate || !THAI.test(candidate)) continue;
    node.data = (/^\s/.test(text) ? ' ' : '') + translate(candidate) + (/\s$/.test(text) ? ' ' : '');
  }
  for (const element of root.querySelectorAll('*')) {
    for (const name of ['placeholder', 'title', 'aria-label']) {
      const value = element.getAttribute(name);
      if (value !== null && THAI.test(value)) element.setAttribute(name, translate(value));
    }
  }
  if (whole && THAI.test(document.title)) document.title = translate(document.title);
}
