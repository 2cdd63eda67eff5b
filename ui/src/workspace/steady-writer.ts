// Writing the list and the pane: only what changed, and in two goes around a paint.
import { isFarBlockChange } from '../kit/far-blocks.ts';
import { insertHtml, Markup, setHtml } from '../kit/html.ts';
import { PULSE_ATTRIBUTE } from '../kit/pulse.ts';
import { HELD_TITLE } from '../kit/tooltips.ts';

// The rest waits for the paint, or this long when no frame comes (a hidden window paints none).
export const NEXT_FRAME_WAIT_MS = 100;

// Writes markup into an element, unless the element still holds exactly what the last write put
// there: the list and the pane are redrawn on every store change and every few seconds, mostly with
// nothing new, and an unchanged write then costs nothing and keeps scroll, focus and selection. Any
// change to the element's content since the last write (the find cursor, an edit) makes the next write
// happen; a tooltip held back after a click (its title set aside), the pulse of a recording dot, a
// block of rows taken out of the layout (kit/far-blocks.ts) or a menu the person opened or closed does
// not: an unchanged write would only close the menu and open it again, and a click on one of its items
// in between would be lost (whoever writes anew over an open menu opens it again). Nor does a change of
// the element's own attributes, which no write sets: the view it belongs to hidden or shown.
const PASSING_ATTRIBUTES = new Set(['title', HELD_TITLE, PULSE_ATTRIBUTE, 'aria-expanded']);

const passing = (record: MutationRecord) =>
  record.type === 'attributes' &&
  (PASSING_ATTRIBUTES.has(record.attributeName ?? '') ||
    (record.attributeName === 'hidden' && (record.target as Element).getAttribute('role') === 'menu'));

export function steadyWriter(element: HTMLElement) {
  let last: string | undefined;
  let writes = 0;
  const changes = (records: MutationRecord[]) =>
    records.some((record) => !passing(record) && !isFarBlockChange(record) && !(record.type === 'attributes' && record.target === element));
  const watcher = new MutationObserver((records) => {
    if (changes(records)) last = undefined;
  });
  watcher.observe(element, { childList: true, subtree: true, attributes: true, characterData: true });
  const held = () => {
    if (changes(watcher.takeRecords())) last = undefined;
    return last;
  };
  return {
    held,
    // Runs a change that leaves what was written in the element as it is (the sizes rows stand in
    // with, the find's cursor, a row's flash).
    adjust(change: () => void): void {
      const untouched = held() !== undefined;
      change();
      watcher.takeRecords();
      if (!untouched) last = undefined;
    },
    // Runs a change of part of what the element shows after which it holds `whole`, or something
    // else when it was changed since the last write (the next write is made anyway then).
    patch(change: () => void, whole: string): void {
      const untouched = held() !== undefined;
      change();
      watcher.takeRecords();
      last = untouched ? whole : undefined;
    },
    // Writes the markup when the element holds anything else (or always, with `force`); the number
    // of the write, or undefined when nothing was written. With `name`, the element is known to hold
    // that from then on rather than the markup's text (a writer that keeps track of what it wrote
    // itself need not keep a long text for it).
    write(markup: Markup, force = false, name?: string): number | undefined {
      if (!force && held() === markup.text) return undefined;
      setHtml(element, markup);
      watcher.takeRecords();
      last = name ?? markup.text;
      return ++writes;
    },
    // Appends markup to what write number `after` wrote, unless another write came in between;
    // `whole` is what the element holds then.
    append(after: number, markup: Markup, whole: string): void {
      if (after !== writes || held() === undefined) return;
      insertHtml(element, 'beforeend', markup);
      watcher.takeRecords();
      last = whole;
    },
    // Adds to `into`, an element that write number `after` made, when no write came in between and
    // `into` still ends with `tail` (nothing replaced its children). The element holds `whole` then,
    // unless something else in it changed meanwhile (the next write is made anyway).
    extend(after: number, into: Element, tail: Element | null, add: () => void, whole: string): boolean {
      if (after !== writes || !into.isConnected || !element.contains(into) || into.lastElementChild !== tail) return false;
      const untouched = held() !== undefined;
      add();
      watcher.takeRecords();
      last = untouched ? whole : undefined;
      return true;
    },
  };
}

// A press longer than this is taken to have ended unseen (its release went to a native menu, say).
const LONGEST_PRESS_MS = 10_000;

// Whether the main pointer button (or the space bar on a button) is held down inside an element: a
// write that replaced the pressed button then would take its click along, as the release lands on the
// button written in its place. `released` settles once the press is over and the click it gives has
// been handled (a task after the release: the click follows the release within the same task).
export function pressWatch(element: HTMLElement) {
  let pressed = false;
  let waiting: (() => void)[] = [];
  let longest: ReturnType<typeof setTimeout> | undefined;
  const over = () => {
    clearTimeout(longest);
    if (!pressed) return;
    pressed = false;
    const ready = waiting;
    waiting = [];
    setTimeout(() => {
      for (const resolve of ready) resolve();
    }, 0);
  };
  const press = () => {
    pressed = true;
    clearTimeout(longest);
    longest = setTimeout(over, LONGEST_PRESS_MS);
  };
  element.addEventListener('pointerdown', (event) => event.button === 0 && press(), true);
  element.addEventListener('keydown', (event) => event.key === ' ' && (event.target as Element).closest?.('button') && press(), true);
  // The release may come outside the element or the window (the press keeps the pointer), or not at
  // all when the window loses the pointer or the keyboard.
  for (const type of ['pointerup', 'pointercancel'] as const) window.addEventListener(type, over, true);
  window.addEventListener('keyup', (event) => event.key === ' ' && over(), true);
  window.addEventListener('blur', (event) => event.target === window && over());
  document.addEventListener('visibilitychange', over);
  return {
    pressed: () => pressed,
    released: (): Promise<void> => (pressed ? new Promise((resolve) => waiting.push(resolve)) : Promise.resolve()),
  };
}

export const afterNextPaint = () =>
  new Promise<void>((resolve) => {
    requestAnimationFrame(() => setTimeout(resolve, 0));
    setTimeout(resolve, NEXT_FRAME_WAIT_MS);
  });

export const atMost = (promise: Promise<unknown>, ms: number) =>
  Promise.race([promise, new Promise<void>((resolve) => setTimeout(resolve, ms))]);
