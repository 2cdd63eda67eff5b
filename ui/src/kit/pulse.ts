// The recording dots' pulse. One timer per page steps a level, and every dot's opacity follows it
// (styles: `data-pulse`), so all dots change together, in one repaint, twice a second. A window that
// is not composited on a graphics device repaints for every change, and dots animated apart (a CSS
// animation each) change at moments of their own. Nothing runs while the page is hidden or nothing
// records; what changes along with the dots (the live window's clock) rides on the same step, so it
// costs no repaint of its own.
//
// The level is set on the dots themselves, not only on the root element: a style rule that follows an
// attribute of the root makes the web view look at every element of the page when it changes, and a
// page with a long transcript holds tens of thousands of them. The root keeps the level too, as the
// page's own record of it.
const STEP_MS = 500;
// Full, dimmer, dimmest, dimmer: one pulse every two seconds.
const LEVELS = ['0', '1', '2', '1'];
// What pulses: the recording dots and the "in a meeting" badges. The web view keeps these lists and
// walks the page again only after it changed.
const PULSING = ['dot', 'badge live'];

const steps = new Set<() => void>();
let on = false;
let timer: ReturnType<typeof setInterval> | undefined;
let level = 0;
let watching = false;

function still(): boolean {
  return typeof matchMedia === 'function' && matchMedia('(prefers-reduced-motion: reduce)').matches;
}

function step(): void {
  level = (level + 1) % LEVELS.length;
  show();
}

function current(): string | undefined {
  return timer === undefined || still() ? undefined : LEVELS[level];
}

function mark(element: HTMLElement, value: string | undefined): void {
  if (element.dataset['pulse'] === value) return;
  if (value === undefined) delete element.dataset['pulse'];
  else element.dataset['pulse'] = value;
}

function markAll(within: Document | Element, value: string | undefined): void {
  for (const names of PULSING) for (const element of within.getElementsByClassName(names)) mark(element as HTMLElement, value);
}

function show(): void {
  const value = current();
  mark(document.documentElement, value);
  markAll(document, value);
  for (const watcher of steps) watcher();
}

function update(): void {
  const run = on && document.visibilityState === 'visible';
  if (run === (timer !== undefined)) return;
  if (run) {
    level = 0;
    timer = setInterval(step, STEP_MS);
    show();
  } else {
    clearInterval(timer);
    timer = undefined;
    mark(document.documentElement, undefined);
    markAll(document, undefined);
  }
}

// Whether the page shows a recording (its dots pulse).
export function setPulsing(pulsing: boolean): void {
  on = pulsing;
  if (!watching) {
    watching = true;
    document.addEventListener('visibilitychange', update);
  }
  update();
}

// Called on every step while the dots pulse, and at once when they start (or the page shows again).
export function onPulse(watcher: () => void): void {
  steps.add(watcher);
}

// Gives the dots in markup just written the level the others show, rather than full until the next step.
export function pulseIn(element: Element): void {
  const value = current();
  if (value !== undefined) markAll(element, value);
}

// The attribute the steps set: a change of it is no change of what a writer wrote.
export const PULSE_ATTRIBUTE = 'data-pulse';
