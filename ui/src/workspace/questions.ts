// Questions about the selected meeting and the AI actions: the question area under the summary, the
// answers kept in the meeting's `qa` list (successes only), and the hooks that bring the action
// manager, ask-all and share links into the workspace.
import { errorText } from '../kit/bridge.ts';
import { iconMarkup } from '../kit/graphics.ts';
import { html, insertHtml, join, Markup, trusted } from '../kit/html.ts';
import { translate } from '../kit/i18n.ts';
import { renderMarkdown } from '../kit/markdown.ts';
import type { Action, AiReply, AskAllRequest } from '../kit/store-types.ts';
import { openActionsDialog } from './actions.ts';
import { openAskAllDialog } from './ask-all.ts';
import { ACTION_PROMPT_MAX, actionButtonTitle, type AiAction, BUILTIN_ACTIONS, qaItems, userActions } from './ask-prompts.ts';
import type { Meeting } from './meeting.ts';
import { hasLines } from './meeting.ts';
import type { MeetingsView, WorkspaceExtension } from './meetings-view.ts';
import { openShareDialog } from './share.ts';

// What these features need of the store binding; `askAll`, `actions` and `share` may be absent.
export interface AiStore {
  list(): Promise<Meeting[]>;
  get(id: string): Promise<Meeting | undefined>;
  save(meeting: Meeting): Promise<unknown>;
  ask(meeting: Meeting, question: string): Promise<AiReply>;
  askAll?(request: AskAllRequest): Promise<AiReply>;
  actions?: {
    list(): Promise<Action[]>;
    save(action: Action): Promise<Action>;
    remove(id: string): Promise<unknown>;
  };
  share?: {
    signedIn(): Promise<boolean>;
    create(share: Record<string, unknown>): Promise<{ url: string; expiresAt?: unknown }>;
    open(url: string): void;
    manageUrl(): Promise<string | undefined>;
  };
  goToAccount?(): void;
}

export interface AiFeatures extends WorkspaceExtension {
  askMeeting(question: string, action?: string): Promise<void>;
  actions(): readonly AiAction[];
  reloadActions(): Promise<void>;
}

function answerItem(item: { q: string; a: string; model: string; action?: string }): Markup {
  const head = item.action
    ? html`<div class="qa-action">${iconMarkup('sparkles', 14)}<span>${translate(item.action)}</span></div>`
    : html`<div class="qa-q">${item.q}</div>`;
  return html`<div class="qa-item${item.action ? ' is-action' : ''}">${head}<div class="summary">${trusted(renderMarkdown(item.a))}</div><p class="qa-note">${iconMarkup('sparkles', 13)}<span>${item.model}</span></p></div>`;
}

export function createAiFeatures(view: MeetingsView, store: AiStore, mainEl: HTMLElement): AiFeatures {
  let own: AiAction[] = [];
  // What is typed in a meeting's question field, kept through the pane's redraws (a change notice
  // redraws the pane every few seconds while a recording runs, and on every 10 s tick).
  const drafts = new Map<string, string>();
  // A failed question's message, kept with its meeting (the user may have chosen another one while the
  // question ran) until the user acts on it: asks again, dismisses it, or leaves the meeting once the
  // message was shown.
  const failures = new Map<string, { message: string; shown: boolean }>();
  // The meeting whose question area was drawn last.
  let drawnId: string | undefined;
  const questionInput = () => mainEl.querySelector<HTMLInputElement>('.ask-form input[name="q"]');

  const allActions = (): AiAction[] => [...BUILTIN_ACTIONS, ...own];
  const idle = () => !view.isAsking() && !view.isSummarizing();

  async function reloadActions(): Promise<void> {
    if (!store.actions) return;
    try {
      own = userActions(await store.actions.list());
    } catch {
      own = [];
    }
  }

  function questionArea(meeting: Meeting): Markup {
    const lines = hasLines(meeting);
    const asking = view.isAsking();
    const buttons = allActions().map(
      (action) =>
        html`<button type="button" class="ai-action" data-act="run-action" data-aid="${action.id}" title="${actionButtonTitle(translate(action.prompt))}"${
          asking ? html` disabled` : ''
        }>${translate(action.title)}</button>`,
    );
    if (store.actions) {
      buttons.push(html`<button type="button" class="ai-action add" data-act="manage-actions">${iconMarkup('edit', 13)}${translate('จัดการ action')}</button>`);
    }
    const off = !lines || asking;
    if (meeting.id !== drawnId) {
      if (drawnId !== undefined && failures.get(drawnId)?.shown) failures.delete(drawnId);
      drawnId = meeting.id;
    }
    const failure = failures.get(meeting.id);
    if (failure) failure.shown = true;
    const dismiss = translate('ปิด');
    const failed =
      failure === undefined
        ? ''
        : html`<div class="callout err qa-error">${iconMarkup('alert', 16)}<p>${translate('ถามไม่สำเร็จ:')} ${failure.message}</p><button type="button" class="icon-btn qa-dismiss" data-act="qa-dismiss" title="${dismiss}" aria-label="${dismiss}">${iconMarkup('x', 15)}</button></div>`;
    return html`<div class="qa-area">
<div class="qa-head">${iconMarkup('chat', 16)}<h3>${translate('ถาม AI เกี่ยวกับการประชุมนี้')}</h3></div>
${lines ? html`<div class="ai-actions">${join(buttons)}</div>` : ''}
<div class="qa">${join(qaItems(meeting).map(answerItem))}</div>${failed}
<form class="ask-form"><input type="text" name="q" value="${drafts.get(meeting.id) ?? ''}" maxlength="${ACTION_PROMPT_MAX}" placeholder="${translate('เช่น ใครต้องทำอะไรต่อบ้าง หรือ ตกลงราคากันไว้เท่าไหร่')}" aria-label="${translate('ถาม AI เกี่ยวกับการประชุมนี้')}"${
      lines ? '' : html` disabled`
    }><button type="submit" class="primary send" aria-label="${translate('ถาม')}"${off ? html` disabled` : ''}>${iconMarkup('send', 17)}</button></form>
</div>`;
  }

  const qaList = () => mainEl.querySelector<HTMLElement>('.qa');

  // Asks about the selected meeting. Only an answer is stored: appended to the `qa` list of a copy read
  // just before the save, so lines a live recording added meanwhile stay.
  async function askMeeting(question: string, action?: string): Promise<void> {
    const id = view.selected();
    if (id === undefined || view.isAsking()) return;
    failures.delete(id);
    view.setAsking(true);
    let failure: string | undefined;
    try {
      await view.redrawPane();
      const head = action
        ? html`<div class="qa-action">${iconMarkup('sparkles', 14)}<span>${translate(action)}</span></div>`
        : html`<div class="qa-q">${question}</div>`;
      const list = qaList();
      if (list) {
        insertHtml(list, 'beforeend', html`<div class="qa-item pending${action ? ' is-action' : ''}">${head}<div class="thinking"><span class="spin"></span>${translate('กำลังหาคำตอบจากการประชุม…')}</div></div>`);
        list.lastElementChild?.scrollIntoView({ block: 'nearest' });
      }
      const meeting = await store.get(id);
      if (!meeting) throw new Error(translate('ไม่พบการประชุมนี้'));
      const reply = await store.ask(meeting, question);
      const fresh = await store.get(id);
      if (!fresh) throw new Error(translate('ไม่พบการประชุมนี้'));
      const stored = Array.isArray(fresh['qa']) ? (fresh['qa'] as unknown[]) : [];
      const item: Record<string, unknown> = { q: question, a: reply.text, model: reply.model, at: Date.now() };
      if (action) item['action'] = action;
      await store.save({ ...fresh, qa: [...stored, item] });
    } catch (reason) {
      failure = errorText(reason);
    }
    view.setAsking(false);
    // A failure stays with its meeting: the error below its answers and, for a typed question, the
    // question back in its input, now or when the meeting is shown again.
    if (failure !== undefined) {
      failures.set(id, { message: failure, shown: false });
      if (!action) drafts.set(id, question);
    }
    await view.redrawPane();
    if (failure === undefined && view.selected() === id) qaList()?.lastElementChild?.scrollIntoView({ block: 'nearest' });
  }

  mainEl.addEventListener('input', (event) => {
    const id = view.selected();
    if (id !== undefined && event.target === questionInput()) drafts.set(id, questionInput()!.value);
  });

  mainEl.addEventListener('submit', (event) => {
    const form = event.target as HTMLElement;
    if (!(form instanceof HTMLFormElement) || !form.classList.contains('ask-form')) return;
    event.preventDefault();
    const input = form.querySelector<HTMLInputElement>('input[name="q"]');
    const question = input?.value.trim() ?? '';
    const id = view.selected();
    if (!question || id === undefined || view.isAsking()) return;
    drafts.delete(id);
    void askMeeting(question);
  });

  function runAction(button: HTMLElement): void {
    const action = allActions().find((item) => item.id === button.dataset['aid']);
    if (action) void askMeeting(translate(action.prompt), action.title);
  }

  const redrawWhenIdle = () => {
    if (view.selected() !== undefined && idle()) void view.redrawPane();
  };

  const features: AiFeatures = {
    questionArea,
    paneAction(action, button, meeting) {
      switch (action) {
        case 'run-action':
          runAction(button);
          return true;
        case 'qa-dismiss':
          failures.delete(meeting.id);
          void view.redrawPane();
          return true;
        case 'manage-actions':
          if (store.actions) openActionsDialog(store.actions, { actions: () => own, reload: reloadActions, closed: redrawWhenIdle });
          return true;
        case 'share':
          if (store.share) void openShareDialog(view.shownSummary(meeting), store.share, () => store.goToAccount?.());
          return true;
        default:
          return false;
      }
    },
    ...(store.askAll
      ? {
          askAll() {
            openAskAllDialog(store, view);
          },
        }
      : {}),
    askMeeting,
    actions: allActions,
    reloadActions,
  };

  // The user's own actions come from the account; once they are in, the pane shows them.
  void reloadActions().then(redrawWhenIdle);
  return features;
}
