// The five ways a meeting leaves the program: rich copy, PDF through printing, Word and Markdown files,
// plain copy. The texts come from export.ts; this is the page side (clipboard, download, print frame).
import { showToast } from '../kit/dialog.ts';
import { setFrameDocument } from '../kit/html.ts';
import { translate } from '../kit/i18n.ts';
import { fileNameBase, htmlDocument, markdownText, richCopyHtml } from './export.ts';
import type { Meeting } from './meeting.ts';
import { titleOf } from './meeting.ts';

const PRINT_DELAY_MS = 250;
// A blob address lives on for a while: the shell may still be asking where to save it.
const DOWNLOAD_URL_LIFE_MS = 10 * 60_000;

export type Download = (name: string, content: string) => void | Promise<void>;

function downloadFile(name: string, content: string, type: string): void {
  const url = URL.createObjectURL(new Blob([content], { type }));
  const link = document.createElement('a');
  link.href = url;
  link.download = name;
  link.hidden = true;
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), DOWNLOAD_URL_LIFE_MS);
}

async function save(name: string, content: string, type: string, download: Download | undefined): Promise<void> {
  if (download) await download(name, content);
  else downloadFile(name, content, type);
}

async function copyText(text: string): Promise<boolean> {
  try {
    await navigator.clipboard.writeText(text);
    return true;
  } catch {
    return false;
  }
}

async function copyRich(meeting: Meeting): Promise<boolean> {
  const markdown = markdownText(meeting);
  try {
    await navigator.clipboard.write([
      new ClipboardItem({
        'text/html': new Blob([richCopyHtml(meeting).text], { type: 'text/html' }),
        'text/plain': new Blob([markdown], { type: 'text/plain' }),
      }),
    ]);
    return true;
  } catch {
    return copyText(markdown);
  }
}

// Every font face of the printed document, loaded (or failed, when its text falls back to the
// system's fonts): a face loads only once text asks for it, and paper printed before then would be
// set in a fallback font that loses the Thai marks in the PDF's text.
async function fontsLoaded(view: Window): Promise<void> {
  const loads: Promise<unknown>[] = [];
  view.document.fonts.forEach((face) => loads.push(face.load().catch(() => undefined)));
  await Promise.all(loads);
}

// The whole document, doctype first, goes into an invisible frame that prints itself once loaded (a
// frame's own empty document has no doctype and would lay the export out in quirks mode: tables
// without the page's font size and line height). The frame stays until printing has returned
// (afterprint), never while the print dialog may still be open.
function print(meeting: Meeting): void {
  for (const old of document.querySelectorAll('iframe.print-frame')) old.remove();
  const frame = document.createElement('iframe');
  frame.className = 'print-frame';
  frame.setAttribute('aria-hidden', 'true');
  frame.tabIndex = -1;
  frame.addEventListener(
    'load',
    () => {
      const view = frame.contentWindow;
      if (!view) {
        frame.remove();
        return;
      }
      setTimeout(() => {
        void fontsLoaded(view).then(() => {
          view.addEventListener('afterprint', () => frame.remove(), { once: true });
          view.focus();
          view.print();
        });
      }, PRINT_DELAY_MS);
    },
    { once: true },
  );
  setFrameDocument(frame, htmlDocument(meeting));
  document.body.append(frame);
}

export async function exportMeeting(action: string, meeting: Meeting, download?: Download): Promise<void> {
  const base = fileNameBase(titleOf(meeting));
  switch (action) {
    case 'exp-rich':
      if (await copyRich(meeting)) showToast(translate('คัดลอกแล้ว วางใน Google Docs หรือ Notion ได้เลย'));
      return;
    case 'exp-pdf':
      print(meeting);
      return;
    case 'exp-doc':
      return save(`${base}.doc`, htmlDocument(meeting, true).text, 'application/msword', download);
    case 'exp-md':
      return save(`${base}.md`, markdownText(meeting), 'text/markdown', download);
    case 'copy':
      if (await copyText(markdownText(meeting))) showToast(translate('คัดลอกบันทึกการประชุมแล้ว'));
      return;
  }
}
