// The meetings workspace: the list in the sidebar and the selected meeting in the main area.
import type { DesktopStore, Meeting } from '../main/store.ts';

export interface MeetingsViewOptions {
  searchEl: HTMLInputElement;
  listEl: HTMLElement;
  mainEl: HTMLElement;
  emptyHint: string;
  store: DesktopStore;
  onSelect: () => void;
}

// Store change notices arrive in bursts; one redraw follows after this quiet time.
const REDRAW_WAIT_MS = 800;

export function createMeetingsView(options: MeetingsViewOptions) {
  let meetings: Meeting[] = [];
  let meLabel = '';
  let wait: ReturnType<typeof setTimeout> | undefined;

  const refresh = async (): Promise<void> => {
    meetings = await options.store.list();
  };

  options.store.onChange(() => {
    clearTimeout(wait);
    wait = setTimeout(() => void refresh().catch(() => undefined), REDRAW_WAIT_MS);
  });

  return {
    refresh,
    setMeLabel(label: string): void {
      meLabel = label;
    },
    open(id: string, _summarize: boolean): void {
      options.onSelect();
      void id;
    },
    get meetings(): readonly Meeting[] {
      return meetings;
    },
    get meLabel(): string {
      return meLabel;
    },
  };
}
