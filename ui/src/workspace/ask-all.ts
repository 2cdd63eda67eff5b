// The ask-all dialog: a question over many meetings, answered from their summaries (or the start of
// their transcripts), with the meetings the answer names offered as buttons that open them.
import { errorText } from '../kit/bridge.ts';
import { iconMarkup } from '../kit/graphics.ts';
import { elementFrom, html, join, setHtml, trusted } from '../kit/html.ts';
import { translate } from '../kit/i18n.ts';
import { renderMarkdown } from '../kit/markdown.ts';
import type { AiReply, AskAllRequest } from '../kit/store-types.ts';
import {
  ACTION_PROMPT_MAX,
  AskAllContext,
  type AskAllFilter,
  askAllItem,
  askAllMeetings,
  askAllPrompt,
  citedMeetings,
  generalSummary,
} from './ask-prompts.ts';
import type { Meeting } from './meeting.ts';
import { hasLines } from './meeting.ts';
import type { MeetingsView } from './meetings-view.ts';

export interface AskAllStore {
  list(): Promise<Meeting[]>;
  get(id: string): Promise<Meeting | undefined>;
  askAll?(request: AskAllRequest): Promise<AiReply>;
}

const PERIODS: readonly { value: string; label: string }[] = [
  { value: '30', label: '30 วันล่าสุด' },
  { value: '90', label: '90 วันล่าสุด' },
  { value: '365', label: '1 ปีล่าสุด' },
  { value: 'all', label: 'ทั้งหมด' },
];
const PRESELECTED_PERIOD = '90';

// The list may hold meetings without their lines; a meeting that needs its transcript (no summary) is
// read whole, and only while the context still has room.
async function buildContext(store: AskAllStore, filter: AskAllFilter): Promise<AskAllContext> {
  const context = new AskAllContext();
  const meetings = askAllMeetings(await store.list(), filter, Date.now());
  for (const listed of meetings) {
    let meeting = listed;
    if (!generalSummary(listed).trim() && !hasLines(listed)) {
      meeting = (await store.get(listed.id).catch(() => undefined)) ?? listed;
    }
    if (!context.add(askAllItem(meeting))) break;
  }
  return context;
}

export function openAskAllDialog(store: AskAllStore, view: MeetingsView): void {
  const askAll = store.askAll?.bind(store);
  if (!askAll) return;
  const organise = view.organise();
  const periods = PERIODS.map(
    (period) => html`<option value="${period.value}"${period.value === PRESELECTED_PERIOD ? html` selected` : ''}>${translate(period.label)}</option>`,
  );
  const folders = organise.folders.map((folder) => html`<option value="${folder.name}">${folder.name}</option>`);
  const tags = organise.tags.map((tag) => html`<option value="${tag.name}">#${tag.name}</option>`);
  for (const open of document.querySelectorAll('dialog.modal')) open.remove();
  const dialog = elementFrom<HTMLDialogElement>(html`<dialog class="modal askall-modal">
<form>
<div class="modal-icon">${iconMarkup('sparkles', 22)}</div>
<h2>${translate('ถามทุกการประชุม')}</h2>
<p class="hint">${translate('AI อ่านสรุปของหลายการประชุม (ใหม่สุดก่อน) แล้วตอบพร้อมบอกว่ามาจากประชุมไหน')}</p>
<textarea name="q" rows="3" maxlength="${ACTION_PROMPT_MAX}" placeholder="${translate('เช่น เดือนนี้ตกลงอะไรกับลูกค้า A ไว้บ้าง')}" aria-label="${translate('ถามทุกการประชุม')}" required></textarea>
<div class="askall-filters">
<select name="period" aria-label="${translate('ช่วงเวลา')}">${join(periods)}</select>
<select name="folder" aria-label="${translate('โฟลเดอร์')}"><option value="">${translate('ทุกโฟลเดอร์')}</option>${join(folders)}</select>
<select name="tag" aria-label="${translate('แท็ก')}"><option value="">${translate('ทุกแท็ก')}</option>${join(tags)}</select>
</div>
<p class="askall-usage hint"></p>
<div class="askall-answer" hidden></div>
<div class="modal-actions"><button type="button" class="ghost" data-close>${translate('ปิด')}</button><button type="submit" class="primary" disabled>${translate('ถาม')}</button></div>
</form>
</dialog>`);
  document.body.append(dialog);
  const form = dialog.querySelector('form')!;
  const field = <T extends HTMLElement>(name: string) => form.querySelector<T>(`[name="${name}"]`)!;
  const usage = dialog.querySelector<HTMLElement>('.askall-usage')!;
  const answer = dialog.querySelector<HTMLElement>('.askall-answer')!;
  const submit = dialog.querySelector<HTMLButtonElement>('button[type="submit"]')!;

  let context = new AskAllContext();
  let builds = 0;
  let running = false;

  const filter = (): AskAllFilter => {
    const period = field<HTMLSelectElement>('period').value;
    const folder = field<HTMLSelectElement>('folder').value;
    const tag = field<HTMLSelectElement>('tag').value;
    return {
      ...(period === 'all' ? {} : { days: Number(period) }),
      ...(folder ? { folder } : {}),
      ...(tag ? { tag } : {}),
    };
  };

  // Only the latest of overlapping rebuilds (quick filter changes) is shown.
  async function rebuild(): Promise<void> {
    const build = ++builds;
    let built: AskAllContext;
    try {
      built = await buildContext(store, filter());
    } catch {
      built = new AskAllContext();
    }
    if (build !== builds) return;
    context = built;
    const n = context.used.length;
    usage.textContent = n === 0 ? translate('ไม่มีการประชุมในช่วงนี้') : translate('ใช้ {n} การประชุม', { n });
    submit.disabled = running || n === 0;
  }

  form.addEventListener('change', (event) => {
    if ((event.target as HTMLElement).tagName === 'SELECT') void rebuild();
  });

  dialog.addEventListener('click', (event) => {
    const target = event.target as Element;
    if (target.closest('[data-close]')) {
      dialog.close();
      return;
    }
    const cite = target.closest<HTMLElement>('[data-cite]');
    if (!cite) return;
    dialog.close();
    view.selectMeeting(cite.dataset['cite']);
    void view.refresh();
  });

  form.addEventListener('submit', (event) => {
    event.preventDefault();
    const question = field<HTMLTextAreaElement>('q').value.trim();
    const asked = context;
    if (!question || !asked.text || running) return;
    running = true;
    submit.disabled = true;
    answer.hidden = false;
    setHtml(answer, html`<div class="thinking"><span class="spin"></span>${translate('กำลังอ่าน {n} การประชุม…', { n: asked.used.length })}</div>`);
    void (async () => {
      try {
        const prompt = askAllPrompt(asked.text, question);
        const reply = await askAll({ system: prompt.system, user: prompt.user, context: asked.text, question });
        const cited = citedMeetings(reply.text, asked.used);
        const buttons = cited.map(
          (item) => html`<button type="button" class="cite" data-cite="${item.id}"><span>${item.title}</span><small>${item.date}</small></button>`,
        );
        setHtml(
          answer,
          html`<div class="summary">${trusted(renderMarkdown(reply.text))}</div><p class="qa-note">${iconMarkup('sparkles', 13)}<span>${reply.model}</span></p>${
            cited.length > 0 ? html`<div class="cites"><div class="lbl">${translate('การประชุมที่อ้างถึง')}</div>${join(buttons)}</div>` : ''
          }`,
        );
        running = false;
        await rebuild();
      } catch (reason) {
        setHtml(answer, html`<div class="callout err">${iconMarkup('alert', 16)}<p>${errorText(reason)}</p></div>`);
      } finally {
        running = false;
        submit.disabled = context.used.length === 0;
      }
    })();
  });

  dialog.addEventListener('close', () => dialog.remove());
  dialog.showModal();
  field<HTMLTextAreaElement>('q').focus();
  void rebuild();
}
