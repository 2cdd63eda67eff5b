// What the store binding, the meetings workspace and the live window say to each other: the meeting
// documents, the lines a recording sends, the store's change notices and the AI's answers. Below all of
// them, so that none of the pages imports from the frame that mounts it.
import type { Markup } from './html.ts';

// An error whose message the pages show unchanged.
export class UserError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'UserError';
  }
}

export type Meeting = Record<string, unknown> & { id: string };

// A line of a recording as its "transcript" event carries it.
export interface LiveLine {
  id: string;
  speaker: string;
  text: string;
  t: number;
}

// What a change notice knows of the change: a line the recording added to its meeting, or took back
// from it, or that nothing is known to have changed (the periodic look and the window's focus). A
// notice without one says that anything may have changed.
export type StoreChange =
  | { kind: 'line'; meetingId: string; line: LiveLine }
  | { kind: 'removed'; meetingId: string; id: string }
  | { kind: 'look' };

export interface AiReply {
  text: string;
  model: string;
}

export interface Prompt {
  system: string;
  user: string;
}

export interface SummaryFormat {
  id: string;
  label: string;
  hint: string;
}

export interface SummaryCost {
  engine: string;
  note?: Markup;
  blocked?: boolean;
  formats?: SummaryFormat[];
}

export interface AskAllRequest {
  system: string;
  user: string;
  context: string;
  question: string;
}

export interface Action {
  id?: string;
  title: string;
  prompt: string;
}

// What the binding needs of the prompt builders (they throw a UserError for a meeting without text).
export interface PromptBuilders {
  summaryPrompt(meeting: Meeting): Prompt;
  questionPrompt(meeting: Meeting, question: string): Prompt;
  meetingContext(meeting: Meeting): string;
  formats(): SummaryFormat[];
}

// A meeting whose post-meeting refine runs (`progress` 0..1) or waits its turn (`progress` null).
export interface Refining {
  progress: number | null;
}
