// Markup is built one way only: `html` escapes every value it interpolates. Markup that is already
// safe (icons, the Markdown renderer's output, other `html` results) travels as a `Markup` value and
// is inserted as it is. Values go only into element content or double-quoted attributes.

export class Markup {
  readonly text: string;
  constructor(text: string) {
    this.text = text;
  }
  toString(): string {
    return this.text;
  }
}

const REFERENCES: Readonly<Record<string, string>> = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;' };

// The single quote is left alone: escaped text belongs in element content or double-quoted attributes.
export function escapeHtml(text: string): string {
  return String(text).replace(/[&<>"]/g, (c) => REFERENCES[c] ?? c);
}

// Markup that our own code produced and vouches for (never text from outside).
export function trusted(text: string): Markup {
  return new Markup(text);
}

export type HtmlValue = Markup | string | number | boolean | null | undefined | readonly HtmlValue[];

function piece(value: HtmlValue): string {
  if (value instanceof Markup) return value.text;
  if (Array.isArray(value)) return value.map(piece).join('');
  if (value === null || value === undefined || value === false) return '';
  return escapeHtml(String(value));
}

export function html(strings: TemplateStringsArray, ...values: HtmlValue[]): Markup {
  let out = strings[0] ?? '';
  for (let i = 0; i < values.length; i++) out += piece(values[i]) + (strings[i + 1] ?? '');
  return new Markup(out);
}

export function join(parts: readonly Markup[], separator = ''): Markup {
  return new Markup(parts.map((part) => part.text).join(separator));
}

// The only places that hand markup to the document.
export function setHtml(element: Element, markup: Markup): void {
  element.innerHTML = markup.text;
}

export function insertHtml(element: Element, position: InsertPosition, markup: Markup): void {
  element.insertAdjacentHTML(position, markup.text);
}

// A whole document (doctype included) as a frame's content.
export function setFrameDocument(frame: HTMLIFrameElement, markup: Markup): void {
  frame.srcdoc = markup.text;
}

// The first element of the markup, not yet in the document.
export function elementFrom<T extends Element = HTMLElement>(markup: Markup): T {
  const template = document.createElement('template');
  template.innerHTML = markup.text;
  const element = template.content.firstElementChild;
  if (!element) throw new Error('markup without an element');
  return element as T;
}

// Replaces an element by the markup's nodes.
export function replaceWithHtml(element: Element, markup: Markup): void {
  const template = document.createElement('template');
  template.innerHTML = markup.text;
  element.replaceWith(template.content);
}
