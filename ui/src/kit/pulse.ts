// The recording dots' pulse. One timer per page steps a level, and every dot's colour follows it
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
//
// A step sets the level on the dots it knows of: those in the page when the pulse starts (or the page
// shows again) and those in markup written since, which its writer hands to `pulseIn`. It does not
// look through the page for them: a live transcript changes the page with every line, and the web view
// would walk all of its rows again on the next step.
const STEP_MS = 500;
// Full, dimmer, dimmest, dimmer: one pulse every two seconds.
const LEVELS = ['0', '1', '2', '1'];
// What pulses: the recording dots and the "in a meeting" badges.
const PULSING = ['dot', 'badge live'];

const steps = new Set<() => void>();
// The dots a step sets the level on; those taken out of the page are let go on the next step.
const dots = new Set<HTMLElement>();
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

// Finds the dots within `within`, notes them and sets their level.
function markAll(within: Document | Element, value: string | undefined): void {
  for (const names of PULSING)
    for (const element of within.getElementsByClassName(names)) {
      dots.add(element as HTMLElement);
      mark(element as HTMLElement, value);
    }
}

function show(): void {
  const value = current();
  mark(document.documentElement, value);
  for (const dot of dots) {
    if (dot.isConnected) mark(dot, value);
    else dots.delete(dot);
  }
  for (const watcher of steps) watcher();
}

function update(): void {
  const run = on && document.visibilityState === 'visible';
  if (run === (timer !== undefined)) return;
  if (run) {
    level = 0;
    timer = setInterval(step, STEP_MS);
    dots.clear();
    markAll(document, current());
    show();
  } else {
    clearInterval(timer);
    timer = undefined;
    mark(document.documentElement, undefined);
    for (const dot of dots) mark(dot, undefined);
    dots.clear();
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

// Hands the dots in markup just written to the pulse: they take the level the others show at once,
// rather than full until the next step, and follow it from then on.
export function pulseIn(element: Element): void {
  const value = current();
  if (value !== undefined) markAll(element, value);
}

// The attribute the steps set: a change of it is no change of what a writer wrote.
export const PULSE_ATTRIBUTE = 'data-pulse';
