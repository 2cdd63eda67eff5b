// The main window's switch between the meetings workspace and the Settings view. Below the views and
// the frame that mounts them, so that a view can show another (the setup warning's link, the sign-in
// link of a summary) without importing the frame.

export type View = 'history' | 'settings';

// What a view's watchers learn each time it is shown: whether it was hidden until then (a switch
// to it) or showing already (it was asked for again).
export interface ViewShown {
  wasHidden: boolean;
}

const ELEMENT: Record<View, string> = { history: 'main', settings: 'settings' };
const BUTTON: Record<View, string> = { history: 'btnMeetings', settings: 'btnSettings' };
const VIEWS = Object.keys(ELEMENT) as View[];

const byId = (id: string) => document.getElementById(id) as HTMLElement;

const watchers = new Map<View, ((shown: ViewShown) => void)[]>();

// Called on every `showView` of that view, also when it shows already.
export function onViewShown(view: View, watcher: (shown: ViewShown) => void): void {
  watchers.set(view, [...(watchers.get(view) ?? []), watcher]);
}

export function currentView(): View {
  return byId(ELEMENT.settings).hidden ? 'history' : 'settings';
}

export function showView(view: View): void {
  const wasHidden = byId(ELEMENT[view]).hidden !== false;
  for (const each of VIEWS) {
    byId(ELEMENT[each]).hidden = each !== view;
    byId(BUTTON[each]).setAttribute('aria-pressed', String(each === view));
  }
  for (const watcher of watchers.get(view) ?? []) watcher({ wasHidden });
}

export function wireViewButtons(): void {
  for (const view of VIEWS) byId(BUTTON[view]).addEventListener('click', () => showView(view));
}

// The view a reload of the page's own making comes back to, for that one load.
const RELOAD_VIEW_KEY = 'duvuzav.reloadView';

// Reloads the page (a new interface language), which then opens on the view shown now.
export function reloadInPlace(): void {
  try {
    sessionStorage.setItem(RELOAD_VIEW_KEY, currentView());
  } catch {
    // Without storage the page opens as at any start.
  }
  location.reload();
}

// The view the page left when it reloaded itself; undefined at any other start.
export function viewBeforeReload(): View | undefined {
  try {
    const view = sessionStorage.getItem(RELOAD_VIEW_KEY);
    sessionStorage.removeItem(RELOAD_VIEW_KEY);
    return view === 'settings' || view === 'history' ? view : undefined;
  } catch {
    return undefined;
  }
}
