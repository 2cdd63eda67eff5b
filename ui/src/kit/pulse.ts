// The recording dots' pulse. One timer per page steps a level on the root element, and every dot's
// opacity follows it (styles: `data-pulse`), so all dots change together, in one repaint, twice a
// second. A window that is not composited on a graphics device repaints for every change, and dots
// animated apart (a CSS animation each) change at moments of their own. Nothing runs while the page
// is hidden or nothing records; what changes along with the dots (the live window's clock) rides on
// the same step, so it costs no repaint of its own.
const STEP_MS = 500;
// Full, dimmer, dimmest, dimmer: one pulse every two seconds.
const LEVELS = ['0', '1', '2', '1'];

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

function show(): void {
  if (still()) delete document.documentElement.dataset['pulse'];
  else document.documentElement.dataset['pulse'] = LEVELS[level];
  for (const watcher of steps) watcher();
}

function update(): void {
  const run = on && document.visibilityState === 'visible';
  if (run === (timer !== undefined)) return;
  if (run) {
    level = 0;
    show();
    timer = setInterval(step, STEP_MS);
  } else {
    clearInterval(timer);
    timer = undefined;
    delete document.documentElement.dataset['pulse'];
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
