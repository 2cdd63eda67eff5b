// Which lines of a meeting may be edited now. The lines of a meeting that records are its recorder's:
// it writes them all again with every new line and at the stop. Those of a meeting whose refine runs
// or waits its turn are about to be replaced by the refined ones. Either way a change made here would be
// undone, so there is no line editing, no speaker renaming and no deleting the meeting until that is
// over; its title, organise, highlights, questions and summaries stay the user's. This is the one rule:
// the pane draws from it, and its buttons and edit mode ask it again right before they write.
import { showToast } from '../kit/dialog.ts';
import { translate } from '../kit/i18n.ts';
import type { Refining } from '../kit/store-types.ts';
import type { Meeting } from './meeting.ts';
import { isLive } from './meeting.ts';

// Why a meeting's lines are read-only now, if they are.
export type LineLock = { kind: 'live' } | { kind: 'refining'; progress: number | null };

// Where the workspace hears of refines: its store (a store without refines has none).
export interface RefineSource {
  refining?(id: string): Refining | undefined;
}

export function lineLock(meeting: Meeting, refines: RefineSource): LineLock | undefined {
  if (isLive(meeting)) return { kind: 'live' };
  const refining = refines.refining?.(meeting.id);
  return refining ? { kind: 'refining', progress: refining.progress } : undefined;
}

// How transcript rows are drawn: to read, to edit in place, or read-only (their speaker buttons off).
export type RowMode = 'read' | 'edit' | 'locked';

export const rowMode = (edit: boolean, lock: LineLock | undefined): RowMode => (lock ? 'locked' : edit ? 'edit' : 'read');

// Why the lines of a meeting that records cannot be edited, nor the meeting deleted.
export const LOCKED_NOTE = 'กำลังบันทึกอยู่ แก้บทสนทนาหรือลบการประชุมนี้ได้เมื่อบันทึกจบ';
// The same while the recording is transcribed again, and while that waits for the meetings before it.
export const REFINING_NOTE = 'กำลังถอดเสียงใหม่ให้แม่นขึ้น แก้บทสนทนาหรือลบการประชุมนี้ได้เมื่อเสร็จ';
export const REFINE_WAITING_NOTE = 'รอคิวถอดเสียงใหม่ให้แม่นขึ้น แก้บทสนทนาหรือลบการประชุมนี้ได้เมื่อเสร็จ';

// Why the lines are locked, as the pane and its refusals say it (translated).
export function lockReason(lock: LineLock): string {
  if (lock.kind === 'live') return translate(LOCKED_NOTE);
  return translate(lock.progress === null ? REFINE_WAITING_NOTE : REFINING_NOTE);
}

// Asked right before a write of the lines (or the meeting's deletion), with the meeting as just read:
// true when its lines are locked, after telling the person why.
export function refusedForLock(meeting: Meeting, refines: RefineSource): boolean {
  const lock = lineLock(meeting, refines);
  if (lock) showToast(lockReason(lock));
  return lock !== undefined;
}
