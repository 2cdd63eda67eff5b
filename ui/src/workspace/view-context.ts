// What the parts of the meetings workspace (the list, the pane, its actions, edit mode, summaries)
// share: the store they reach meetings through, the elements they draw in and the view's state.
import type { Markup } from '../kit/html.ts';
import type { AiReply, Refining, StoreChange, SummaryCost } from '../kit/store-types.ts';
import type { Meeting } from './meeting.ts';
import type { Filter, OrganiseSummary } from './organise.ts';

export interface WorkspaceStore {
  list(): Promise<Meeting[]>;
  get(id: string): Promise<Meeting | undefined>;
  save(meeting: Meeting): Promise<unknown>;
  remove(id: string): Promise<unknown>;
  onChange(callback: (change?: StoreChange) => void): void;
  // The refine of a meeting while it runs or waits its turn (its lines are about to be replaced), and
  // news of each change; a store without them has no refines.
  refining?(id: string): Refining | undefined;
  onRefining?(callback: (id: string) => void): void;
  // The meeting this app records now: its lines come with the change notices, which other writers
  // (the browser extension's host, the workspace sync) may not send. None without a recording.
  recordedMeeting?(): string | undefined;
  summaryCost(meeting: Meeting): Promise<SummaryCost>;
  // Matches of the list's search by meeting id; without it the list counts them in the documents.
  search?(query: string): Promise<Record<string, number>>;
  // The partial-text callback comes second: the format is the third argument.
  summarize(meeting: Meeting, partial: ((text: string) => void) | null, format?: string | null): Promise<AiReply>;
  askAll?: unknown;
  share?: unknown;
  actions?: unknown;
  download?(name: string, content: string): void | Promise<void>;
  goToAccount?(): void;
}

// What the questions, AI actions, ask-all, sharing and import add to the workspace.
export interface WorkspaceExtension {
  // Markup under the summary and the highlights: the question area.
  questionArea?(meeting: Meeting): Markup;
  // A pane button ("share", "run-action", "manage-actions"); true when this extension handled it.
  paneAction?(action: string, button: HTMLElement, meeting: Meeting): boolean;
  askAll?(): void;
  importFile?(): void;
}

export interface MeetingsViewOptions {
  store: WorkspaceStore;
  listEl: HTMLElement;
  mainEl: HTMLElement;
  searchEl?: HTMLInputElement | null;
  emptyHint: string;
  initialId?: string;
  meLabel?: string;
  onSelect?: (id: string | undefined) => void;
  // Whether a recording runs, and news of each change; without it nothing records.
  recording?: { active(): boolean; onChange(watcher: (on: boolean) => void): void };
}

// How the pane is redrawn.
export interface PaneDraw {
  // The meeting was just chosen (by a click or a search): a long transcript may come in two goes.
  inTwo?: boolean;
  // The first mark in the pane is scrolled into view right after the write.
  toMark?: boolean;
  // Called when what the user sees first is written (or nothing will be).
  shown?: () => void;
  // What the pane's write waits for once its meeting is read.
  after?: Promise<unknown>;
  // The store's notices since the last redraw, when each of them told what changed: the pane then
  // takes the recording's new lines from them rather than reading the whole meeting again.
  notices?: LineNotice[];
  // A look came with them (the window's focus, the periodic tick): the pane is brought to what is
  // stored, also where no notice told of it.
  look?: boolean;
}

export type LineNotice = Exclude<StoreChange, { kind: 'look' }>;

export interface ListDraw {
  // Called once the meeting to show is known, right before the list is written.
  chosen?: () => void;
  // Called once the list (or its first part) is written.
  written?: () => void;
  // What the second part of a long list waits for besides the paint of the first.
  restAfter?: () => Promise<unknown>;
  // The selected meeting stays selected even when the list no longer shows it (the person works in
  // its pane).
  keepSelection?: boolean;
}

export type Refresh = (how?: PaneDraw & { reuse?: boolean }) => Promise<void>;

export interface ViewState {
  selectedId: string | undefined;
  meLabel: string;
  // The meeting whose summary runs.
  summarizing: string | undefined;
  asking: boolean;
  edit: boolean;
  filter: Filter;
  organise: OrganiseSummary;
  // The summary format the user chose to see, by meeting.
  chosenFormat: Map<string, string>;
  findText: string;
  findCursor: number;
}

export interface ViewContext {
  store: WorkspaceStore;
  options: MeetingsViewOptions;
  listEl: HTMLElement;
  mainEl: HTMLElement;
  searchEl: HTMLInputElement | null;
  extensions: WorkspaceExtension[];
  state: ViewState;
  searchText(): string;
  selectMeeting(id: string | undefined): void;
  // The meeting as stored, or undefined when it is gone or cannot be read.
  read(id: string): Promise<Meeting | undefined>;
  // Edit-mode saves and task ticks run one after another, in the order they were made.
  chain(write: () => Promise<unknown>): Promise<unknown>;
  // The last of those writes.
  writes(): Promise<unknown>;
  // The meeting as the last list read had it (without its lines; `listing` tells how many there are).
  listed(id: string): Meeting | undefined;
  // The user is at work in the pane (edit mode, a summary or a question runs): redraws wait.
  busy(): boolean;
  // Edit mode goes on or off (the pane is redrawn by the caller).
  setEdit(on: boolean): void;
  // The list, then the pane.
  refresh: Refresh;
  redrawPane(how?: PaneDraw): Promise<void>;
}

export function isEntry(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

export function rawList(value: unknown): unknown[] {
  return Array.isArray(value) ? value : [];
}
