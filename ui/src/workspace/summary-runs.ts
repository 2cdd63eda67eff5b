// Running a meeting's summary from the pane: the dialog that picks the format and shows the cost,
// the run, and the meeting saved with its result (or its error).
import { errorText } from '../kit/bridge.ts';
import { showToast } from '../kit/dialog.ts';
import { translate } from '../kit/i18n.ts';
import type { SummaryCost } from '../kit/store-types.ts';
import { summarizeDialog, type SummarizeChoice } from './dialogs.ts';
import type { Meeting } from './meeting.ts';
import { isLive, titleOf } from './meeting.ts';
import { readAgain } from './saving.ts';
import { shownFormat, summariesOf } from './summaries.ts';
import type { ViewContext } from './view-context.ts';

const isUserError = (reason: unknown) => reason instanceof Error && reason.name === 'UserError';

// A live meeting keeps "live" through a run.
const statusFor = (meeting: Meeting, status: string) => (isLive(meeting) ? 'live' : status);

export function createSummaryRuns(view: ViewContext) {
  const { store, state } = view;

  // The meeting with `summary` (and `summaryModel`) of the format the pane shows.
  function shownSummary(meeting: Meeting): Meeting {
    const format = shownFormat(meeting, state.chosenFormat.get(meeting.id));
    const entry = format === undefined ? undefined : summariesOf(meeting).get(format);
    if (!entry) return meeting;
    const shown: Meeting = { ...meeting, summary: entry.text };
    if (entry.model) shown['summaryModel'] = entry.model;
    return shown;
  }

  // `withdrawn` takes the question back unanswered (null) when it is aborted.
  async function openSummarizeDialog(meeting: Meeting, preferred?: string, withdrawn?: AbortSignal): Promise<SummarizeChoice | null> {
    if (state.summarizing !== undefined) return null;
    let cost: SummaryCost | { failed: string };
    try {
      cost = await store.summaryCost(meeting);
    } catch (reason) {
      cost = { failed: errorText(reason) };
    }
    if (withdrawn?.aborted) return null;
    return summarizeDialog(meeting, cost, preferred, store.goToAccount ? () => store.goToAccount?.() : undefined, withdrawn);
  }

  async function runSummary(id: string, format?: string): Promise<void> {
    if (state.summarizing !== undefined) return;
    const meeting = await view.read(id);
    if (!meeting) return;
    state.summarizing = id;
    try {
      const starting: Meeting = { ...meeting, status: statusFor(meeting, 'summarizing') };
      delete starting['summaryError'];
      await store.save(starting).catch(() => undefined);
      await view.refresh();
      const key = format || 'general';
      try {
        const reply = await store.summarize(meeting, null, format ?? null);
        const fresh = await readAgain(store, id, meeting);
        if (!fresh) {
          // Deleted while it was summarized: saving the summary would bring it back.
          showToast(translate('ลบ “{title}” ไปแล้ว จึงไม่ได้เก็บสรุป', { title: titleOf(meeting) }));
          return;
        }
        const summaries = typeof fresh['summaries'] === 'object' && fresh['summaries'] !== null && !Array.isArray(fresh['summaries'])
          ? { ...(fresh['summaries'] as Record<string, unknown>) }
          : {};
        summaries[key] = { text: reply.text, model: reply.model, at: Date.now() };
        const done: Meeting = { ...fresh, summaries, status: statusFor(fresh, 'summarized') };
        if (key === 'general') {
          done['summary'] = reply.text;
          if (reply.model) done['summaryModel'] = reply.model;
        }
        delete done['summaryError'];
        await store.save(done);
        state.chosenFormat.set(id, key);
      } catch (reason) {
        const message = isUserError(reason) ? errorText(reason) : translate('สรุปไม่สำเร็จ: {msg}', { msg: errorText(reason) });
        const fresh = await readAgain(store, id, meeting);
        if (fresh) await store.save({ ...fresh, status: statusFor(fresh, 'error'), summaryError: message }).catch(() => undefined);
      }
    } finally {
      state.summarizing = undefined;
      await view.refresh();
    }
  }

  async function summarizeWith(meeting: Meeting, preferred: string | undefined): Promise<void> {
    const choice = await openSummarizeDialog(meeting, preferred);
    if (choice) await runSummary(meeting.id, choice.format);
  }

  return { shownSummary, openSummarizeDialog, runSummary, summarizeWith };
}

export type SummaryRuns = ReturnType<typeof createSummaryRuns>;
