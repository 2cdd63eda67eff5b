// The page kit's pure functions: translator, language choice, Markdown, avatars, time and day labels.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { uiModule } from './support/modules.mjs';

const { chooseLanguage, fillPlaceholders, setUiLanguage, translate, renderMarkdown, avatarHue, avatarInitials, avatarMarkup,
  AVATAR_HUES, dayLabel, meetingMinutes, timeLabel, escapeHtml, html, trusted } = await uiModule('kit/index.js');

test('language choice: the stored choice, else the browser language', () => {
  const cases = [
    [null, 'th-TH', 'th'],
    [null, 'en-GB', 'en'],
    [null, 'fr', 'en'],
    [null, 'TH', 'th'],
    [null, '', 'th'],
    [undefined, undefined, 'th'],
    ['en', 'th-TH', 'en'],
    ['th', 'en-US', 'th'],
    ['de', 'th-TH', 'th'],
    ['EN', 'fr', 'en'],
  ];
  for (const [stored, browser, expected] of cases) assert.equal(chooseLanguage(stored, browser), expected, `${stored} ${browser}`);
});

test('translate: exact keys, placeholders filled after the lookup in both languages', () => {
  setUiLanguage('th', false);
  assert.equal(translate('{n} นาที', { n: 0 }), '0 นาที');
  assert.equal(translate('{n} นาที'), '{n} นาที');
  setUiLanguage('en', false);
  assert.equal(translate('{n} นาที', { n: 0 }), '0 min');
  assert.equal(translate('{n} นาที', { n: null }), '{n} min');
  assert.equal(translate('กำลังฟัง {app}', { app: 'Zoom' }), 'Listening to Zoom');
  // A key is matched whole: a trailing space or "..." for "…" is another key and stays Thai.
  assert.equal(translate('ถอดเสียงช่วงสุดท้ายอยู่…'), 'Transcribing the last few seconds…');
  assert.equal(translate('ถอดเสียงช่วงสุดท้ายอยู่...'), 'ถอดเสียงช่วงสุดท้ายอยู่...');
  assert.equal(translate('กำลังจด '), 'กำลังจด ');
  assert.equal(translate('กำลังฟัง · Zoom'), 'กำลังฟัง · Zoom');
  assert.equal(fillPlaceholders('{a}{b}{a}', { a: 1, b: 'x' }), '1x1');
  assert.equal(fillPlaceholders('{a} {b}', { a: undefined }), '{a} {b}');
  setUiLanguage('th', false);
});

test('Markdown: headings, lists, tasks, inline formatting, everything escaped', () => {
  const cases = [
    ['# Title', '<h2>Title</h2>'],
    ['## Sub', '<h3>Sub</h3>'],
    ['#### Deep', '<h4>Deep</h4>'],
    ['##### Five', '<p>##### Five</p>'],
    ['#NoSpace', '<p>#NoSpace</p>'],
    ['1. first', '<p>1. first</p>'],
    ['- a\n  - b\n- c', '<ul>\n<li>a</li>\n<ul>\n<li>b</li>\n</ul>\n<li>c</li>\n</ul>'],
    ['  - indented first\n- outdented', '<ul>\n<li>indented first</li>\n</ul>\n<ul>\n<li>outdented</li>\n</ul>'],
    ['- a\n\n- b', '<ul>\n<li>a</li>\n</ul>\n<ul>\n<li>b</li>\n</ul>'],
    ['- a\ntext', '<ul>\n<li>a</li>\n</ul>\n<p>text</p>'],
    [
      '- [x] done\nmiddle\n* [ ] open **now**',
      '<ul>\n<li class="task"><label><input type="checkbox" data-task="0" checked> <span>done</span></label></li>\n</ul>\n<p>middle</p>\n<ul>\n<li class="task"><label><input type="checkbox" data-task="1"> <span>open <strong>now</strong></span></label></li>\n</ul>',
    ],
    ['- [X] caps', '<ul>\n<li class="task"><label><input type="checkbox" data-task="0" checked> <span>caps</span></label></li>\n</ul>'],
    ['- [] not a task', '<ul>\n<li>[] not a task</li>\n</ul>'],
    ['in*side*word', '<p>in<em>side</em>word</p>'],
    ['**bold** only', '<p><strong>bold</strong> only</p>'],
    ['* not em*', '<ul>\n<li>not em*</li>\n</ul>'],
    ['a * b * c', '<p>a * b * c</p>'],
    ['`*x*` and `a<b`', '<p><code><em>x</em></code> and <code>a&lt;b</code></p>'],
    ['<script>alert("x")</script> & co', '<p>&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt; &amp; co</p>'],
    ['line  \r\nnext\r', '<p>line</p>\n<p>next</p>'],
    ['', ''],
  ];
  for (const [input, expected] of cases) assert.equal(renderMarkdown(input), expected, JSON.stringify(input));
});

test('avatars: initials by the word rules, a stable hue from the palette', () => {
  const initials = [
    ['สมชาย ใจดี', 'ส'],
    ['เมย์', 'ม'],
    ['ไก่', 'ก'],
    ['john smith', 'JS'],
    ['Anna', 'A'],
    ['9lives club', '9'],
    ['  ', '?'],
    ['', '?'],
    ['เ', '?'],
    ['ana  maria  lopez', 'AM'],
  ];
  for (const [name, expected] of initials) assert.equal(avatarInitials(name), expected, name);
  // hash("A") = 65 → 65 % 8 = 1; the same name always gives the same hue.
  assert.equal(avatarHue('A'), AVATAR_HUES[1]);
  assert.equal(avatarHue('ผู้เข้าประชุม'), avatarHue('ผู้เข้าประชุม'));
  assert.ok(AVATAR_HUES.includes(avatarHue('a very long name that overflows the 32-bit hash many times over')));
  const markup = avatarMarkup('<b>"x"</b>', 20).text;
  assert.match(markup, /title="&lt;b&gt;&quot;x&quot;&lt;\/b&gt;"/);
  assert.match(markup, /width:20px;height:20px;font-size:8px/);
});

test('time labels, day labels and meeting minutes', () => {
  const times = [
    [3_600_000, '1:00:00'],
    [59_999, '00:59'],
    [-5, '00:00'],
    [61_000, '01:01'],
    [36_000_000 + 61_000, '10:01:01'],
  ];
  for (const [ms, label] of times) assert.equal(timeLabel(ms), label);

  setUiLanguage('th', false);
  const now = new Date(2026, 11, 14, 0, 1).getTime();
  assert.equal(dayLabel(new Date(2026, 11, 13, 23, 59).getTime(), now), 'เมื่อวาน');
  assert.equal(dayLabel(new Date(2026, 11, 14, 0, 0).getTime(), now), 'วันนี้');
  setUiLanguage('en', false);
  assert.equal(dayLabel(new Date(2026, 11, 13, 12).getTime(), now), 'Yesterday');
  assert.equal(dayLabel(new Date(2026, 11, 10, 12).getTime(), now), 'Thursday');
  assert.equal(dayLabel(new Date(2026, 11, 16, 12).getTime(), now), 'Wednesday');
  assert.equal(dayLabel(new Date(2026, 10, 1, 12).getTime(), now), 'November 1');
  assert.equal(dayLabel(new Date(2025, 10, 1, 12).getTime(), now), 'November 1, 2025');
  setUiLanguage('th', false);
  assert.match(dayLabel(new Date(2025, 10, 1, 12).getTime(), now), /2568/);

  assert.equal(meetingMinutes({ startedAt: 0, endedAt: 20_000 }), 1);
  assert.equal(meetingMinutes({ startedAt: 1000, entries: [{ t: 0 }, { t: 150_000 }] }), 3);
  assert.equal(meetingMinutes({ startedAt: 1000 }), 1);
  assert.equal(meetingMinutes({ startedAt: 0, endedAt: 90 * 60_000 }), 90);
});

test('markup: values escaped, trusted markup passed as it is', () => {
  assert.equal(escapeHtml(`<a href="x">'&'</a>`), `&lt;a href=&quot;x&quot;&gt;'&amp;'&lt;/a&gt;`);
  const title = '"><img src=x onerror=alert(1)>';
  assert.equal(html`<p title="${title}">${title}${trusted('<b>ok</b>')}${[1, '<', null, false]}</p>`.text,
    '<p title="&quot;&gt;&lt;img src=x onerror=alert(1)&gt;">&quot;&gt;&lt;img src=x onerror=alert(1)&gt;<b>ok</b>1&lt;</p>');
});
