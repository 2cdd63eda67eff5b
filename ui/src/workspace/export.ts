// A meeting taken out of the program: the file name, the Markdown text, and the HTML forms (the
// fragment for a rich copy, the document for printing, the Word file). Every value is escaped.
import { dateTimeLabel } from '../kit/format.ts';
import { html, join, Markup, trusted } from '../kit/html.ts';
import { translate, uiLanguage } from '../kit/i18n.ts';
import { renderMarkdown } from '../kit/markdown.ts';
import type { Meeting } from './meeting.ts';
import { collapseSpaces, lines, minutesOf, platformLabel, speakers, startedAt, titleOf, transcriptText } from './meeting.ts';
import { timeLabel } from '../kit/format.ts';

// The title with every run of characters that file names cannot hold made one "_".
export function fileNameBase(title: string): string {
  return title.replace(/[\\/:*?"<>|]+/g, '_');
}

function summaryText(meeting: Meeting): string {
  const summary = meeting['summary'];
  return typeof summary === 'string' ? summary.trim() : '';
}

// What would start markup in the text of a Markdown heading: a tag or an autolink, code, emphasis,
// strike-through, a link, a backslash escape, an entity, an underscore at the edge of a word (one
// inside a word is only a letter) and a closing run of "#".
const HEADING_MARKUP = /[<`*~[]|\\(?=[!-/:-@[-`{-~])|&(?=#?[0-9A-Za-z]+;)|(?<![\p{L}\p{M}\p{N}])_|_(?![\p{L}\p{M}\p{N}])|(?<!#)#(?=#*$)/gu;

// A title as the text of a Markdown heading: one line, shown as typed (a backslash before what would
// be read as markup), and left alone where nothing would be, since the same text is copied into chats.
function markdownTitle(title: string): string {
  return collapseSpaces(title).replace(HEADING_MARKUP, '\\$&');
}

const MARKDOWN_HEADING = /^( {0,3})(#{1,6})(?=[ \t]|$)/;
const FENCE = /^ {0,3}(`{3,}|~{3,})/;

// The summary's headings moved down so that its highest is a level below the export's own sections
// ("## สรุป"), each by as many levels. Code blocks are left as they are.
function summaryBelowSections(summary: string): string {
  const rows = summary.split('\n');
  const headingAt: (RegExpExecArray | null)[] = [];
  let fence = '';
  for (const row of rows) {
    const opens = FENCE.exec(row)?.[1];
    if (fence) {
      if (opens && opens[0] === fence[0] && opens.length >= fence.length) fence = '';
      headingAt.push(null);
    } else {
      if (opens) fence = opens;
      headingAt.push(opens ? null : MARKDOWN_HEADING.exec(row));
    }
  }
  const highest = Math.min(...headingAt.map((heading) => heading?.[2]!.length ?? 6));
  const down = Math.max(0, 3 - highest);
  if (down === 0) return summary;
  return rows
    .map((row, index) => {
      const heading = headingAt[index];
      if (!heading) return row;
      return `${heading[1]}${'#'.repeat(Math.min(6, heading[2]!.length + down))}${row.slice(heading[0].length)}`;
    })
    .join('\n');
}

export function markdownText(meeting: Meeting): string {
  const out = [
    `# ${markdownTitle(titleOf(meeting))}`,
    '',
    `${translate('โปรแกรม')}: ${platformLabel(meeting)}`,
    `${translate('เริ่ม')}: ${dateTimeLabel(startedAt(meeting))}`,
    `${translate('ความยาว')}: ${translate('{n} นาที', { n: minutesOf(meeting) })}`,
    `${translate('ผู้พูด')}: ${speakers(meeting).join(', ')}`,
    '',
  ];
  const summary = summaryText(meeting);
  if (summary) out.push(`## ${translate('สรุป')}`, '', summaryBelowSections(summary), '');
  out.push(`## ${translate('บทสนทนา')}`, '', transcriptText(meeting));
  return out.join('\n');
}

// The renderer's check boxes become ballot boxes, which survive pasting and printing.
function ballotBoxes(rendered: string): string {
  return rendered.replace(/<input type="checkbox" data-task="\d+"( checked)?> /g, (_whole, checked: string | undefined) =>
    checked ? '\u2611 ' : '\u2610 ',
  );
}

export function htmlFragment(meeting: Meeting): Markup {
  const who = speakers(meeting);
  const meta = [
    dateTimeLabel(startedAt(meeting)),
    translate('{n} นาที', { n: minutesOf(meeting) }),
    platformLabel(meeting),
    who.length > 0 ? `${translate('ผู้พูด')}: ${who.join(', ')}` : '',
  ]
    .filter((part) => part.length > 0)
    .map((part) => html`${part}`);
  const summary = summaryText(meeting);
  const rows = lines(meeting).map(
    (line) => html`<tr><td class="t">${timeLabel(line.t)}</td><td class="who">${line.speaker}</td><td>${line.text}</td></tr>`,
  );
  return join(
    [
      html`<h1>${titleOf(meeting)}</h1>`,
      html`<p class="meta">${join(meta, ' &nbsp;|&nbsp; ')}</p>`,
      html`<h2>${translate('สรุป')}</h2>`,
      // The renderer escapes every piece of the text before it formats.
      summary ? trusted(ballotBoxes(renderMarkdown(summary))) : html`<p>${translate('ยังไม่ได้สรุป')}</p>`,
      html`<h2>${translate('บทสนทนา')}</h2>`,
      html`<table class="tr">${join(rows, '\n')}</table>`,
      html`<p class="foot">${translate('บันทึกโดย Duvuzav!')}</p>`,
    ],
    '\n',
  );
}

export const EXPORT_STYLE = [
  'body { font-family: "IBM Plex Sans Thai", "Leelawadee UI", "Segoe UI", Arial, sans-serif; color: #12161c; line-height: 1.6; font-size: 11pt; }',
  'h1 { font-size: 20pt; margin: 0 0 4pt; }',
  'h2 { font-size: 14pt; margin: 18pt 0 6pt; }',
  'h3 { font-size: 12pt; margin: 12pt 0 4pt; }',
  '.meta { color: #6a7380; margin: 0 0 14pt; }',
  'ul { margin: 4pt 0 8pt; }',
  'li.task { list-style: none; }',
  'li.task input { margin-right: 6pt; }',
  'table.tr { border-collapse: collapse; width: 100%; }',
  'table.tr td { vertical-align: top; padding: 3pt 6pt 3pt 0; border-bottom: 1px solid #e3e6eb; }',
  'td.t { color: #6a7380; white-space: nowrap; width: 1%; }',
  'td.who { font-weight: bold; white-space: nowrap; width: 1%; }',
  '.foot { color: #6a7380; font-size: 9pt; margin-top: 18pt; }',
  '@media print { @page { margin: 16mm; } h2 { break-after: avoid; page-break-after: avoid; } tr { break-inside: avoid; page-break-inside: avoid; } }',
].join('\n');

const STYLE = trusted(EXPORT_STYLE);

// What a rich copy puts on the clipboard as HTML.
export function richCopyHtml(meeting: Meeting): Markup {
  return html`<meta charset="utf-8"><style>${STYLE}</style>${htmlFragment(meeting)}`;
}

// The printed document is set in the print fonts, whose text the PDF gives back as written (the
// pages' own fonts lose Thai marks there); the Word file names no file of ours.
const PRINT_FONTS = trusted('<link rel="stylesheet" href="fonts/print.css">');

// The head of the full document.
function documentHead(meeting: Meeting, word: boolean): Markup {
  return html`<meta charset="utf-8"><title>${titleOf(meeting)}</title><style>${STYLE}</style>${word ? '' : PRINT_FONTS}`;
}

const WORD_NAMESPACES = trusted(
  ' xmlns:o="urn:schemas-microsoft-com:office:office" xmlns:w="urn:schemas-microsoft-com:office:word" xmlns="http://www.w3.org/TR/REC-html40"',
);

// The full document for printing, or with the Office namespaces for the Word file.
export function htmlDocument(meeting: Meeting, word = false): Markup {
  return html`<!doctype html>
<html${word ? WORD_NAMESPACES : ''} lang="${uiLanguage()}"><head>${documentHead(meeting, word)}</head><body>
${htmlFragment(meeting)}
</body></html>`;
}
