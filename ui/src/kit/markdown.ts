// The small Markdown every AI answer and summary is shown with: headings, bullet lists (nested by
// indent), task items, code, strong and emphasis. Everything is escaped before it is formatted, and
// anything else (numbered lists, links, tables, quotes, fences) stays a paragraph of plain text.
import { escapeHtml } from './html.ts';

export function inlineMarkdown(text: string): string {
  return escapeHtml(text)
    .replace(/`([^`]+)`/g, '<code>$1</code>')
    .replace(/\*\*([^*]+)\*\*/g, '<strong>$1</strong>')
    .replace(/(^|[^*])\*([^*\s][^*]*)\*/g, '$1<em>$2</em>');
}

const HEADING = /^(#{1,4})\s+(.*)$/;
const ITEM = /^(\s*)[-*]\s+(.*)$/;
const TASK = /^\[([ xX])\]\s+(.*)$/;

export function renderMarkdown(text: string): string {
  const out: string[] = [];
  const open: number[] = [];
  let task = 0;
  const closeAll = () => {
    while (open.length > 0) {
      open.pop();
      out.push('</ul>');
    }
  };
  for (const raw of text.split('\n')) {
    const line = raw.trimEnd();
    const heading = HEADING.exec(line);
    if (heading) {
      closeAll();
      const level = Math.min(heading[1]!.length + 1, 4);
      out.push(`<h${level}>${inlineMarkdown(heading[2]!)}</h${level}>`);
      continue;
    }
    const item = ITEM.exec(line);
    if (item) {
      const indent = item[1]!.length;
      const innermost = open[open.length - 1];
      if (innermost === undefined || indent > innermost) {
        open.push(indent);
        out.push('<ul>');
      } else {
        while (open.length > 0 && open[open.length - 1]! > indent) {
          open.pop();
          out.push('</ul>');
        }
        if (open.length === 0) {
          open.push(indent);
          out.push('<ul>');
        }
      }
      const body = item[2]!;
      const box = TASK.exec(body);
      if (box) {
        const checked = box[1] === 'x' || box[1] === 'X' ? ' checked' : '';
        out.push(
          `<li class="task"><label><input type="checkbox" data-task="${task}"${checked}> <span>${inlineMarkdown(box[2]!)}</span></label></li>`,
        );
        task++;
      } else {
        out.push(`<li>${inlineMarkdown(body)}</li>`);
      }
      continue;
    }
    closeAll();
    if (line.length > 0) out.push(`<p>${inlineMarkdown(line)}</p>`);
  }
  closeAll();
  return out.join('\n');
}
