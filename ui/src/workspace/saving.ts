// Saving a meeting's organise fields: the meeting is read again just before the save and only the
// changed fields are replaced, so lines a live recording adds in the meantime survive.
import type { Meeting } from './meeting.ts';
import type { ViewContext, WorkspaceStore } from './view-context.ts';

// The meeting as stored now: undefined when it is gone (deleted meanwhile, and then never to be saved
// again), `copy` when it could not be read.
export async function readAgain(store: WorkspaceStore, id: string, copy: Meeting): Promise<Meeting | undefined> {
  try {
    return await store.get(id);
  } catch {
    return copy;
  }
}

// Reads the meeting again (the given copy when that fails), applies the changed fields (undefined
// removes a field), marks the time of the change and saves the whole document; nothing when the
// meeting is gone.
export async function saveOrganised(
  view: Pick<ViewContext, 'store'>,
  meeting: Meeting,
  changes: Record<string, unknown> | ((fresh: Meeting) => Record<string, unknown>),
): Promise<void> {
  const fresh = await readAgain(view.store, meeting.id, meeting);
  if (!fresh) return;
  const fields = typeof changes === 'function' ? changes(fresh) : changes;
  const next: Meeting = { ...fresh };
  for (const [key, value] of Object.entries(fields)) {
    if (value === undefined) delete next[key];
    else next[key] = value;
  }
  next['orgAt'] = Date.now();
  await view.store.save(next);
}
