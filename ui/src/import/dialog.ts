// The import dialog: a file chosen or dropped becomes a new meeting. Transcript files are read in the
// page; audio and video files are decoded here and transcribed on this computer piece by piece. While
// an import runs the dialog can only be cancelled; closing it in any way cancels and saves nothing.
import { errorText } from '../kit/bridge.ts';
import { iconMarkup } from '../kit/graphics.ts';
import { elementFrom, html } from '../kit/html.ts';
import { translate } from '../kit/i18n.ts';
import {
  audioLengthMs,
  buildMeeting,
  decodeAudio,
  durationParts,
  importId,
  LARGEST_FILE,
  LONGEST_SECONDS,
  probeDuration,
  transcribeAudio,
  type Meeting,
} from './importer.ts';
import { SAMPLE_RATE } from './audio.ts';
import { fileKind, parseTranscript, TITLE_MAX, titleFromFileName, type FileKind, type ImportedLine } from './transcript.ts';

// What the import needs of the store binding.
export interface ImportStore {
  save(meeting: Meeting): Promise<unknown>;
  transcribe(pcm: string, prompt: string, lang: string): Promise<string>;
  transcribeCost(): { note?: string };
  importSource?(value?: unknown): string | undefined;
}

// What the import needs of the meetings workspace.
export interface ImportWorkspace {
  selectMeeting(id: string): void;
  refresh(): Promise<void>;
  showToast(text: string): void;
  openSummarizeDialog(meeting: Meeting, preferred?: string): Promise<{ format?: string } | null>;
  runSummary(id: string, format?: string): Promise<void>;
}

const ACCEPT = 'audio/*,video/*,.vtt,.srt,.txt,.md';


function durationLabel(seconds: number): string {
  const parts = durationParts(seconds);
  return 'hours' in parts ? translate('{h} ชม. {m} นาที', { h: parts.hours, m: parts.minutes }) : translate('{n} นาที', { n: parts.minutes });
}

function dialogMarkup() {
  return html`<dialog class="modal import-modal">
  <div class="modal-icon">${iconMarkup('download', 22)}</div>
  <h2>${translate('นำเข้าไฟล์')}</h2>
  <p class="imp-lead">${translate('ไฟล์เสียงหรือวิดีโอ (mp3, m4a, wav, mp4…) จะถูกถอดเป็นข้อความ หรือเลือกไฟล์บทสนทนา (.vtt, .srt, .txt) ที่มีอยู่แล้ว')}</p>
  <div class="drop" tabindex="0" role="button">
    <input type="file" name="file" accept="${ACCEPT}" hidden>
    <b>${translate('เลือกไฟล์')}</b>
    <span class="hint">${translate('หรือลากไฟล์มาวางที่นี่')}</span>
  </div>
  <div class="imp-details" hidden>
    <p class="imp-file"></p>
    <label class="field"><span class="lbl">${translate('ชื่อการประชุม')}</span>
      <input type="text" id="impTitle" name="title" maxlength="${TITLE_MAX}"></label>
    <div class="imp-audio" hidden>
      <label class="field"><span class="lbl">${translate('ภาษาที่พูด')}</span>
        <select id="impLang" name="lang"><option value="th">${translate('ไทย')}</option><option value="en">English</option></select></label>
      <p class="imp-note hint"></p>
    </div>
  </div>
  <div class="imp-progress" hidden>
    <div class="meter"><span></span></div>
    <p class="imp-progress-text hint"></p>
  </div>
  <div class="callout err imp-error" role="alert" hidden></div>
  <div class="modal-actions">
    <button type="button" class="ghost" data-imp="close">${translate('ปิด')}</button>
    <button type="button" class="primary" data-imp="go" disabled>${translate('นำเข้า')}</button>
  </div>
</dialog>`;
}

interface Chosen {
  file: File;
  kind: FileKind;
  seconds?: number;
}

export function createImporter(store: ImportStore, workspace: ImportWorkspace) {
  // Imports under way, each with the summary offer that follows it; a cancelled one stays here until
  // its piece in flight comes back.
  const running = new Set<Promise<void>>();

  function open(): void {
    for (const modal of document.querySelectorAll('dialog.modal')) modal.remove();
    const dialog = elementFrom<HTMLDialogElement>(dialogMarkup());
    document.body.append(dialog);
    const find = <T extends HTMLElement>(selector: string) => dialog.querySelector<T>(selector)!;
    const drop = find<HTMLElement>('.drop');
    const input = find<HTMLInputElement>('input[name="file"]');
    const details = find<HTMLElement>('.imp-details');
    const fileLine = find<HTMLElement>('.imp-file');
    const title = find<HTMLInputElement>('#impTitle');
    const audioPart = find<HTMLElement>('.imp-audio');
    const lang = find<HTMLSelectElement>('#impLang');
    const note = find<HTMLElement>('.imp-note');
    const progress = find<HTMLElement>('.imp-progress');
    const bar = find<HTMLElement>('.imp-progress .meter > span');
    const progressText = find<HTMLElement>('.imp-progress-text');
    const error = find<HTMLElement>('.imp-error');
    const go = find<HTMLButtonElement>('[data-imp="go"]');

    let chosen: Chosen | undefined;
    let ready = false;
    let choice = 0; // a later choice wins over a duration probe still under way
    let cancel: { cancelled: boolean } | undefined;

    const showError = (text: string | undefined) => {
      error.textContent = text ?? '';
      error.hidden = !text;
    };
    const showProgress = (done: number, total: number, text: string) => {
      progress.hidden = false;
      bar.style.width = `${total > 0 ? Math.round((done * 100) / total) : 0}%`;
      progressText.textContent = text;
    };

    async function choose(file: File | undefined): Promise<void> {
      if (!file || cancel) return;
      const mine = ++choice;
      showError(undefined);
      go.disabled = true;
      ready = false;
      chosen = undefined;
      const kind = fileKind(file.name, file.type);
      details.hidden = kind === undefined;
      if (!kind) return showError(translate('ไฟล์นี้นำเข้าไม่ได้ ใช้ไฟล์เสียง วิดีโอ หรือ .vtt .srt .txt'));
      if (file.size > LARGEST_FILE) {
        details.hidden = true;
        return showError(translate('ไฟล์ใหญ่เกินไป ตัดเป็นส่วนๆ ก่อนแล้วนำเข้าทีละไฟล์'));
      }
      chosen = { file, kind };
      title.value = titleFromFileName(file.name, translate('ไฟล์ที่อัปโหลด'));
      audioPart.hidden = kind !== 'audio';
      fileLine.textContent = file.name;
      if (kind === 'transcript') {
        ready = true;
        go.disabled = false;
        return;
      }
      const seconds = await probeDuration(file);
      if (mine !== choice) return;
      if (seconds !== undefined && seconds > LONGEST_SECONDS) {
        chosen = undefined;
        details.hidden = true;
        return showError(translate('ไฟล์ยาวเกิน 3 ชั่วโมง ตัดเป็นส่วนๆ ก่อนแล้วนำเข้าทีละไฟล์'));
      }
      chosen.seconds = seconds;
      fileLine.textContent = seconds === undefined ? file.name : `${file.name} · ${durationLabel(seconds)}`;
      note.textContent = store.transcribeCost().note ?? '';
      ready = true;
      go.disabled = false;
    }

    // A closed dialog has cancelled its import: its own state says so at once, while its `close` event
    // (which marks the handle) comes as a task of its own, after answers that arrive meanwhile.
    const stopped = (handle: { cancelled: boolean }) => handle.cancelled || !dialog.open;

    async function readLines(item: Chosen, handle: { cancelled: boolean }): Promise<{ lines: ImportedLine[]; audioMs: number } | null> {
      const speaker = lang.value === 'en' ? 'Speaker' : translate('ผู้พูด');
      if (item.kind === 'transcript') return { lines: parseTranscript(await item.file.text(), speaker), audioMs: 0 };
      showProgress(0, 1, translate('กำลังอ่านไฟล์เสียง…'));
      const samples = await decodeAudio(item.file);
      // A file whose metadata gave no length is held to the same limit once its length is known.
      if (samples.length > LONGEST_SECONDS * SAMPLE_RATE) {
        throw new Error(translate('ไฟล์ยาวเกิน 3 ชั่วโมง ตัดเป็นส่วนๆ ก่อนแล้วนำเข้าทีละไฟล์'));
      }
      const lines = await transcribeAudio(samples, {
        transcribe: (pcm, prompt, language) => store.transcribe(pcm, prompt, language),
        lang: lang.value === 'en' ? 'en' : 'th',
        speaker,
        cancelled: () => stopped(handle),
        progress: (done, total) => showProgress(done, total, translate('กำลังถอดเสียง {done}/{total} ช่วง', { done, total })),
      });
      return lines === null ? null : { lines, audioMs: audioLengthMs(samples) };
    }

    async function run(item: Chosen, handle: { cancelled: boolean }): Promise<void> {
      const startedAt = item.file.lastModified > 0 ? item.file.lastModified : Date.now();
      const id = importId(startedAt);
      const read = await readLines(item, handle);
      if (read === null || stopped(handle)) return;
      if (read.lines.length === 0) throw new Error(translate('ไม่พบข้อความในไฟล์นี้'));
      const meeting = buildMeeting({
        id,
        title: title.value.trim() || titleFromFileName(item.file.name, translate('ไฟล์ที่อัปโหลด')),
        startedAt,
        audioMs: read.audioMs,
        lines: read.lines,
        app: 'ไฟล์ที่อัปโหลด',
        source: store.importSource?.(),
      });
      await store.save(meeting);
      if (stopped(handle)) return;
      cancel = undefined;
      dialog.close();
      workspace.selectMeeting(meeting.id);
      await workspace.refresh().catch(() => undefined);
      workspace.showToast(translate('นำเข้าแล้ว {n} ข้อความ', { n: read.lines.length }));
      const summary = await workspace.openSummarizeDialog(meeting);
      if (summary) void workspace.runSummary(meeting.id, summary.format);
    }

    async function start(): Promise<void> {
      if (!chosen || !ready || cancel) return;
      const item = chosen;
      const handle = { cancelled: false };
      cancel = handle;
      showError(undefined);
      go.disabled = true;
      drop.classList.add('off');
      try {
        await run(item, handle);
      } catch (reason) {
        if (handle.cancelled) return;
        cancel = undefined;
        showError(errorText(reason) || translate('นำเข้าไม่สำเร็จ'));
        go.disabled = false;
        drop.classList.remove('off');
        progress.hidden = true;
      }
    }

    const pick = () => {
      if (!cancel) input.click();
    };
    drop.addEventListener('click', (event) => {
      if (event.target !== input) pick();
    });
    drop.addEventListener('keydown', (event) => {
      if (event.key !== 'Enter' && event.key !== ' ') return;
      event.preventDefault();
      pick();
    });
    input.addEventListener('change', () => {
      void choose(input.files?.[0]);
      input.value = '';
    });
    drop.addEventListener('dragover', (event) => {
      event.preventDefault();
      drop.classList.add('over');
    });
    drop.addEventListener('dragleave', () => drop.classList.remove('over'));
    drop.addEventListener('drop', (event) => {
      event.preventDefault();
      drop.classList.remove('over');
      void choose(event.dataTransfer?.files[0]);
    });
    go.addEventListener('click', () => {
      if (cancel) return;
      const work: Promise<void> = start().finally(() => running.delete(work));
      running.add(work);
    });
    find<HTMLButtonElement>('[data-imp="close"]').addEventListener('click', () => dialog.close());
    // Escape, the close button and anything else that closes the dialog cancel a running import.
    dialog.addEventListener('close', () => {
      if (cancel) cancel.cancelled = true;
      dialog.remove();
    });
    dialog.showModal();
    drop.focus();
  }

  return {
    open,
    // Settles once no import runs (at once when none does).
    idle: async (): Promise<void> => {
      while (running.size > 0) await Promise.allSettled([...running]);
    },
    running: () => running.size > 0,
  };
}

export type Importer = ReturnType<typeof createImporter>;
