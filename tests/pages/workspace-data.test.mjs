// The workspace's pure parts: organise normalisation and limits, search matching and marking, summary
// formats and action items, the text-language rule, the prompts against golden files, the exports.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { uiModule } from './support/modules.mjs';

const { setUiLanguage, dateTimeLabel, renderMarkdown } = await uiModule('kit/index.js');
const { normaliseFolder, normaliseTags, splitTagAnswer, normaliseHighlights, newHighlightId, organiseSummary, passesFilter } =
  await uiModule('workspace/organise.js');
const { findMatches, countMatches, markText, meetingMatches } = await uiModule('workspace/search.js');
const { summariesOf, shownFormat, firstMissingFormat, taskCount, setTask } = await uiModule('workspace/summaries.js');
const { textLanguage, summaryPrompt, questionPrompt } = await uiModule('workspace/prompts.js');
const { fileNameBase, markdownText, htmlFragment, htmlDocument } = await uiModule('workspace/export.js');

const golden = (name) => readFileSync(new URL(`./golden/${name}`, import.meta.url), 'utf8');
const line = (speaker, text, t = 0, id = `l${t}`) => ({ id, speaker, text, t });

test('folders and tags: white space, number signs, case, limits', () => {
  const folders = [
    ['ทีมขาย', 'ทีมขาย'],
    ['  ทีม   ขาย \n', 'ทีม ขาย'],
    ['   ', undefined],
    ['', undefined],
    [42, undefined],
    [null, undefined],
    ['ก'.repeat(70), 'ก'.repeat(60)],
    // Characters, not code units: a character outside the first plane is never cut in two.
    ['😀'.repeat(61), '😀'.repeat(60)],
  ];
  for (const [value, expected] of folders) assert.equal(normaliseFolder(value), expected, JSON.stringify(value));

  assert.deepEqual(normaliseTags([...splitTagAnswer('#ลูกค้า, ด่วน ,ด่วน')]), ['ลูกค้า', 'ด่วน']);
  assert.deepEqual(splitTagAnswer('a，b,c'), ['a', 'b', 'c']);
  const tags = [
    [['Urgent', 'urgent', 'URGENT'], ['Urgent']],
    [['##  big   deal  '], ['big deal']],
    [['#', '  ', 7, null, 'ok'], ['ok']],
    [['x'.repeat(40)], ['x'.repeat(30)]],
    [Array.from({ length: 25 }, (_, i) => `t${i}`), Array.from({ length: 20 }, (_, i) => `t${i}`)],
    ['not a list', []],
  ];
  for (const [value, expected] of tags) assert.deepEqual(normaliseTags(value), expected, JSON.stringify(value));
});

test('highlights: what survives, cut, rounded and sorted', () => {
  const kept = normaliseHighlights([
    { id: 'b', t: 2000.4, quote: 'second', at: 5 },
    { id: '', t: 1, quote: 'no id', at: 1 },
    { id: 'x', t: 1, quote: '   ', at: 1 },
    { id: 7, t: 1, quote: 'id not text', at: 1 },
    'not an object',
    { id: 'a', t: -50, quote: 'first', note: '  ', at: 'later' },
    { id: 'c', t: 2000, quote: 'q'.repeat(1200), note: 'n'.repeat(2100), at: 3 },
    { id: 'i'.repeat(50), t: 'soon', quote: 'untimed', note: 'kept', at: 9 },
  ]);
  assert.deepEqual(
    kept.map((h) => [h.id.length > 10 ? `${h.id.length}` : h.id, h.t, h.quote.length, h.note?.length, h.at]),
    [
      ['a', 0, 5, undefined, 0],
      ['40', 0, 7, 4, 9],
      ['c', 2000, 1000, 2000, 3],
      ['b', 2000, 6, undefined, 5],
    ],
  );
  assert.ok(!('note' in kept[0]));
  assert.deepEqual(normaliseHighlights({ id: 'a' }), []);

  // The first 200 survive: a 201st is not stored.
  const many = Array.from({ length: 201 }, (_, i) => ({ id: `h${i}`, t: 0, quote: 'q', at: i }));
  const limited = normaliseHighlights(many);
  assert.equal(limited.length, 200);
  assert.ok(!limited.some((h) => h.id === 'h200'));

  // A note edited later moves after the other highlights of the same line time.
  const edited = normaliseHighlights([
    { id: 'a', t: 10, quote: 'q', at: 100 },
    { id: 'b', t: 10, quote: 'q', at: 200 },
  ]).map((h) => (h.id === 'a' ? { ...h, note: 'new', at: 300 } : h));
  assert.deepEqual(normaliseHighlights(edited).map((h) => h.id), ['b', 'a']);

  const now = Date.UTC(2026, 11, 14);
  const id = newHighlightId(now, () => 0.5);
  assert.match(id, /^[0-9a-z]{12}$/);
  assert.equal(id.slice(8), now.toString(36).slice(-4));
});

test('organise bar counts and filters', () => {
  const meetings = [
    { id: 'a', folder: 'ทีมขาย', tags: ['Urgent', 'ลูกค้า'], starred: true },
    { id: 'b', folder: 'การตลาด', tags: ['urgent'] },
    { id: 'c', tags: ['URGENT', 'urgent'] },
    { id: 'd', folder: 'ทีมขาย', starred: false },
  ];
  const summary = organiseSummary(meetings);
  assert.deepEqual(summary.folders, [
    { name: 'การตลาด', count: 1 },
    { name: 'ทีมขาย', count: 2 },
  ]);
  // The Thai collation puts Thai names first.
  assert.deepEqual(summary.tags, [
    { name: 'ลูกค้า', count: 1 },
    { name: 'Urgent', count: 3 },
  ]);
  assert.equal(summary.starred, 1);
  assert.equal(summary.unfiled, 1);
  const shown = (filter) => meetings.filter((m) => passesFilter(m, filter)).map((m) => m.id);
  assert.deepEqual(shown({ kind: 'tag', value: 'URGENT' }), ['a', 'b', 'c']);
  assert.deepEqual(shown({ kind: 'folder', value: 'ทีมขาย' }), ['a', 'd']);
  assert.deepEqual(shown({ kind: 'unfiled' }), ['c']);
  assert.deepEqual(shown({ kind: 'starred' }), ['a']);
  assert.deepEqual(shown({ kind: 'all' }), ['a', 'b', 'c', 'd']);
});

test('search: matches found in the raw text, so marks and counts agree', () => {
  const cases = [
    // [text, query, marked markup, count]
    ['Tom & Jerry amp', 'amp', 'Tom &amp; Jerry <mark>amp</mark>', 1],
    ['a &amp; b', 'amp', 'a &amp;<mark>amp</mark>; b', 1],
    ['<b>bold</b>', '<b>', '<mark>&lt;b&gt;</mark>bold&lt;/b&gt;', 1],
    ['aaaa', 'aa', '<mark>aa</mark><mark>aa</mark>', 2],
    ['Budget BUDGET budget', 'budget', '<mark>Budget</mark> <mark>BUDGET</mark> <mark>budget</mark>', 3],
    ['งบประมาณ งบ', 'งบ', '<mark>งบ</mark>ประมาณ <mark>งบ</mark>', 2],
    ['İstanbul istanbul', 'stan', 'İ<mark>stan</mark>bul i<mark>stan</mark>bul', 2],
    ['nothing here', 'xyz', 'nothing here', 0],
    ['"quoted"', '"', '<mark>&quot;</mark>quoted<mark>&quot;</mark>', 2],
  ];
  for (const [text, query, marked, count] of cases) {
    const markup = markText(text, query).text;
    assert.equal(markup, marked, `${text} / ${query}`);
    assert.equal(countMatches(text, query), count, `count ${text} / ${query}`);
    assert.equal(findMatches(text, query).length, count);
    assert.equal((markup.match(/<mark>/g) ?? []).length, count);
  }
  assert.equal(countMatches('anything', ''), 0);
  const meeting = {
    id: 'm',
    title: 'Budget review',
    summary: '- budget approved',
    entries: [line('Budget owner', 'the budget is fine'), line('ฉัน', 'no match'), { text: 42 }, 'junk'],
  };
  assert.equal(meetingMatches(meeting, 'BUDGET'), 4);
  assert.equal(meetingMatches({ id: 'n' }, 'budget'), 0);
});

test('summaries: formats present, the shown one, older documents', () => {
  const meeting = {
    id: 'm',
    summaries: {
      custom_b: { text: 'B', model: 'x', at: 1 },
      sales: { text: 'S', model: 'Claude', at: 2 },
      custom_a: { text: 'A', at: 3 },
      broken: { model: 'no text' },
      weekly: 'not an entry',
    },
    summary: 'older general',
    summaryModel: 'Old model',
  };
  const present = summariesOf(meeting);
  assert.deepEqual([...present.keys()], ['general', 'sales', 'custom_b', 'custom_a']);
  assert.deepEqual(present.get('general'), { text: 'older general', model: 'Old model', at: 0 });
  assert.equal(shownFormat(meeting, 'sales'), 'sales');
  assert.equal(shownFormat(meeting, 'minutes'), 'general');
  assert.equal(shownFormat(meeting, undefined), 'general');
  assert.equal(shownFormat({ id: 'x', summaries: { sales: { text: 'S' } } }, undefined), 'sales');
  assert.equal(shownFormat({ id: 'x' }, 'general'), undefined);
  assert.equal(firstMissingFormat(meeting), 'client_email');
  assert.equal(firstMissingFormat({ id: 'x' }), 'general');
  // A general entry wins over the older `summary`.
  assert.equal(summariesOf({ id: 'x', summary: 'old', summaries: { general: { text: 'new', at: 5 } } }).get('general').text, 'new');
});

test('the title line that named the meeting is not part of the general summary', () => {
  const general = (text) => summariesOf({ id: 'm', summaries: { general: { text, at: 1 } } }).get('general').text;
  const cases = [
    ['ชื่อเรื่อง: งบไตรมาส\n## ภาพรวม\n- ok', '## ภาพรวม\n- ok'],
    ['\n \u3000Title ：  "Budget"\r\n\n  ## Overview\n', '## Overview\n'],
    ['title:x', ''],
    // Lines the store does not take a title from stay.
    ['TITLE: x\n## A', 'TITLE: x\n## A'],
    ['**Title:** x\n## A', '**Title:** x\n## A'],
    ['Titles: x\n## A', 'Titles: x\n## A'],
    ['Title - x\n## A', 'Title - x\n## A'],
    ['## Overview\nชื่อเรื่อง: later', '## Overview\nชื่อเรื่อง: later'],
  ];
  for (const [stored, shown] of cases) assert.equal(general(stored), shown, JSON.stringify(stored));
  // Only the general summary opens with a title line for the meeting; other formats are kept whole.
  const other = summariesOf({ id: 'm', summaries: { client_email: { text: 'Title: Re: budget\nHello', at: 1 } } });
  assert.equal(other.get('client_email').text, 'Title: Re: budget\nHello');
});

test('action items: ticking the second box rewrites that line only', () => {
  const text = '## Tasks\r\n- [ ] **A**: first  \n* [x] **B**: second\t \n-[ ] not an item\n  - [X] nested\n- [ ]\nplain - [ ] text';
  assert.deepEqual(taskCount(text), { done: 2, all: 3 });
  // The renderer numbers the same lines: one check box per action item.
  assert.equal((renderMarkdown(text).match(/data-task=/g) ?? []).length, 3);

  const cleared = setTask(text, 1, false);
  assert.equal(cleared, text.replace('* [x] **B**: second\t ', '* [ ] **B**: second'));
  assert.deepEqual(taskCount(cleared), { done: 1, all: 3 });
  assert.equal(setTask(text, 0, true), text.replace('- [ ] **A**: first  ', '- [x] **A**: first'));
  assert.equal(setTask(text, 2, true), text.replace('  - [X] nested', '  - [x] nested'));
  assert.equal(setTask(text, 5, true), text);
});

test('text language: Thai unless Latin letters clearly dominate; no letters follow the interface', () => {
  const meeting = (...texts) => ({ id: 'm', entries: texts.map((text, i) => line('x', text, i)) });
  const cases = [
    [meeting('Let us review the roadmap', 'ok'), 'th', 'en'],
    [meeting('สวัสดี', 'Hello everyone here'), 'th', 'en'],
    [meeting('ประชุมเรื่อง', 'budget and plans ok'), 'th', 'th'],
    [meeting('123 456', '!!'), 'th', 'th'],
    [meeting('123 456'), 'en', 'en'],
    [meeting(), 'en', 'en'],
  ];
  for (const [m, ui, expected] of cases) {
    setUiLanguage(ui, false);
    assert.equal(textLanguage(m), expected, `${JSON.stringify(m.entries.map((e) => e.text))} in ${ui}`);
  }
  setUiLanguage('th', false);
});

test('summary and question prompts, byte for byte', () => {
  setUiLanguage('th', false);
  const started = new Date(2026, 11, 14, 9, 30).getTime();
  const thai = {
    id: 'desktop-a',
    title: 'ประชุมงบประมาณ <Q3> & "แผน"',
    platform: 'zoom',
    startedAt: started,
    endedAt: started + 32 * 60_000,
    entries: [
      line('ฉัน', 'สวัสดีครับ วันนี้คุยเรื่องงบประมาณ', 0),
      line('คุณเมย์', 'ยอดขายโต 12% ครับ', 20_000),
      line('ฉัน', 'จบประชุม', 3_600_000),
    ],
  };
  const prompt = summaryPrompt(thai);
  assert.equal(prompt.system, golden('summary-system-th.txt'));
  assert.equal(prompt.user, golden('summary-user-th.txt').replace('{date}', dateTimeLabel(started)));

  setUiLanguage('en', false);
  const english = {
    id: 'desktop-b',
    title: 'Weekly sync',
    startedAt: started,
    entries: [line('', 'Let us go through the roadmap.', 0), line('', 'The release slips by one week.', 20_000)],
  };
  const englishPrompt = summaryPrompt(english);
  assert.equal(englishPrompt.system, golden('summary-system-en.txt'));
  assert.equal(englishPrompt.user, golden('summary-user-en.txt').replace('{date}', dateTimeLabel(started)));
  assert.equal(questionPrompt(english, '  who?  ').system, golden('question-system-en.txt'));
  setUiLanguage('th', false);
  assert.equal(questionPrompt(english, 'ใคร').system, golden('question-system-th.txt'));
  assert.match(questionPrompt(english, '  ใคร  ').user, /\n\nคำถาม: ใคร$/);

  for (const [build, message] of [
    [summaryPrompt, 'การประชุมนี้ยังไม่มีข้อความให้สรุป'],
    [(m) => questionPrompt(m, 'q'), 'การประชุมนี้ยังไม่มีข้อความ'],
  ]) {
    assert.throws(() => build({ id: 'empty', title: 'x', entries: [] }), (error) => error.name === 'UserError' && error.message === message);
  }
});

test('exports: file names, the Markdown text, the HTML forms', () => {
  setUiLanguage('th', false);
  const names = [
    ['ประชุม 1/2: งบ', 'ประชุม 1_2_ งบ'],
    ['a\\/b', 'a_b'],
    ['<x>*?"|', '_x_'],
    ['plain', 'plain'],
  ];
  for (const [title, base] of names) assert.equal(fileNameBase(title), base);

  const started = new Date(2026, 11, 14, 9, 30).getTime();
  const meeting = {
    id: 'm',
    title: 'Q3 <script>alert(1)</script>',
    platform: 'other',
    startedAt: started,
    endedAt: started + 5 * 60_000,
    entries: [line('ฉัน', 'ราคา < 100 & "ดี"', 0), line('Anna', 'ok', 65_000)],
    summary: '  ## งาน\n- [x] **A**: done\n- [ ] **B**: open  \n',
  };
  const date = dateTimeLabel(started);
  assert.equal(
    markdownText(meeting),
    [
      '# Q3 \\<script>alert(1)\\</script>',
      '',
      'โปรแกรม: การประชุม',
      `เริ่ม: ${date}`,
      'ความยาว: 5 นาที',
      'ผู้พูด: ฉัน, Anna',
      '',
      '## สรุป',
      '',
      '### งาน\n- [x] **A**: done\n- [ ] **B**: open',
      '',
      '## บทสนทนา',
      '',
      '00:00 ฉัน: ราคา < 100 & "ดี"\n01:05 Anna: ok',
    ].join('\n'),
  );
  const withoutSummary = { ...meeting, summary: '' };
  assert.doesNotMatch(markdownText(withoutSummary), /## สรุป/);

  const fragment = htmlFragment(meeting).text;
  assert.ok(fragment.startsWith('<h1>Q3 &lt;script&gt;alert(1)&lt;/script&gt;</h1>\n'));
  assert.ok(fragment.includes(`<p class="meta">${date} &nbsp;|&nbsp; 5 นาที &nbsp;|&nbsp; การประชุม &nbsp;|&nbsp; ผู้พูด: ฉัน, Anna</p>`));
  assert.ok(fragment.includes('<label>\u2611 <span><strong>A</strong>: done</span></label>'));
  assert.ok(fragment.includes('<label>\u2610 <span><strong>B</strong>: open</span></label>'));
  assert.ok(!fragment.includes('<input'));
  assert.ok(fragment.includes('<tr><td class="t">00:00</td><td class="who">ฉัน</td><td>ราคา &lt; 100 &amp; &quot;ดี&quot;</td></tr>'));
  assert.ok(fragment.endsWith('\n<p class="foot">บันทึกโดย Duvuzav!</p>'));
  assert.ok(htmlFragment(withoutSummary).text.includes('<h2>สรุป</h2>\n<p>ยังไม่ได้สรุป</p>\n<h2>บทสนทนา</h2>'));

  const printed = htmlDocument(meeting).text;
  const word = htmlDocument(meeting, true).text;
  assert.match(printed, /^<!doctype html>\n<html lang="th"><head><meta charset="utf-8"><title>Q3 &lt;script&gt;/);
  assert.doesNotMatch(printed, /urn:schemas-microsoft-com/);
  assert.match(
    word,
    /<html xmlns:o="urn:schemas-microsoft-com:office:office" xmlns:w="urn:schemas-microsoft-com:office:word" xmlns="http:\/\/www.w3.org\/TR\/REC-html40" lang="th">/,
  );
  assert.ok(!printed.includes('<script>'));
});

test('the Markdown export: a title shown as typed in its heading, the summary headings under its section', () => {
  setUiLanguage('th', false);
  const exported = (title, summary) => markdownText({ id: 'm', title, platform: 'zoom', startedAt: 0, entries: [line('ฉัน', 'สวัสดี')], summary });
  // [title, the heading's text]: markup is escaped, anything else stays as typed (the text also goes to chats).
  const titles = [
    ['<b>Weekly</b> sync <script>x()</script>', '\\<b>Weekly\\</b> sync \\<script>x()\\</script>'],
    ['R&D Q&A &amp; &#60;', 'R&D Q&A \\&amp; \\&#60;'],
    ['sales_report v2 _draft_ ร่าง_แรก', 'sales_report v2 \\_draft\\_ ร่าง_แรก'],
    ['**ด่วน** `x` ~~เก่า~~ [ลิงก์](u)', '\\*\\*ด่วน\\*\\* \\`x\\` \\~\\~เก่า\\~\\~ \\[ลิงก์](u)'],
    ['Sprint #12 ##', 'Sprint #12 \\##'],
    ['C:\\Users \\*', 'C:\\Users \\\\\\*'],
    ['  สอง\nบรรทัด\t ', 'สอง บรรทัด'],
    ['ประชุมทีม (ร่าง) - v2!', 'ประชุมทีม (ร่าง) - v2!'],
  ];
  for (const [title, heading] of titles) assert.equal(exported(title, '').split('\n')[0], `# ${heading}`, title);

  // [summary, as exported under "## สรุป"]: its highest heading one level below, the others kept apart.
  const summaries = [
    ['## ภาพรวม\n- a\n### ย่อย', '### ภาพรวม\n- a\n#### ย่อย'],
    ['# A\n  ## B', '### A\n  #### B'],
    ['#### ลึกอยู่แล้ว\n##### ลึกกว่า', '#### ลึกอยู่แล้ว\n##### ลึกกว่า'],
    ['###### หก\n## สอง', '###### หก\n### สอง'],
    ['```\n# ในโค้ด\n```\n#แท็ก\n## หัวข้อ', '```\n# ในโค้ด\n```\n#แท็ก\n### หัวข้อ'],
    ['ไม่มีหัวข้อ', 'ไม่มีหัวข้อ'],
  ];
  for (const [summary, shown] of summaries) {
    const text = exported('t', summary);
    const section = text.slice(text.indexOf('## สรุป\n\n') + '## สรุป\n\n'.length, text.indexOf('\n\n## บทสนทนา'));
    assert.equal(section, shown, summary);
  }
});
