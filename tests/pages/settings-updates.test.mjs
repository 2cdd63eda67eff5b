// The version and update card and the sidebar callout in chromium with the fake bridge: the version
// line, an offer while recording, the check, the install with its meter, and feed texts kept as text.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { contracts, startBrowser } from './support/browser.mjs';

let browser;
before(async () => (browser = await startBrowser()));
after(async () => browser?.close());

const RECORDING = { recording: contracts.start_recording.result, prompt: null };
const waitCalls = (page, name, n = 1) => page.waitForFunction(([wanted, at]) => window.__fake.names().filter((x) => x === wanted).length >= at, [name, n]);
const status = (page) => page.$eval('#updateStatus', (line) => ({ text: line.textContent, err: line.classList.contains('err') }));
const meter = (page) => page.$eval('#updateMeter > div', (bar) => bar.style.width);

async function openCard(page) {
  await page.waitForFunction(() => window.__fake.names().includes('list_models'));
  await page.click('#btnSettings');
  await page.waitForSelector('#updateCard:not([hidden])');
}

test('an update announced while recording: install disabled, the callout without its link, until the recording ends', async () => {
  const { page } = await browser.open('index.html', { answers: { get_live: RECORDING } });
  await openCard(page);
  await page.waitForSelector('#btnRec.recording');
  assert.equal(await page.textContent('#appVersion'), 'Duvuzav! เวอร์ชัน 0.2.5');
  assert.deepEqual(await status(page), { text: '', err: false });
  assert.equal(await page.isHidden('#btnUpdateInstall'), true);
  assert.equal(await page.isHidden('#updateBar'), true);

  await page.evaluate(() => window.__fake.emit('update-available', { version: '0.2.6', notes: '  เร็วขึ้น\nแก้ <b>บั๊ก</b>\n ' }));
  assert.deepEqual(await status(page), { text: 'มีเวอร์ชัน 0.2.6 อัปเดตได้หลังจบการประชุม', err: false });
  assert.equal(await page.isVisible('#btnUpdateInstall'), true);
  assert.equal(await page.isDisabled('#btnUpdateInstall'), true);
  // Release notes trimmed, their line breaks kept, markup shown as text.
  assert.equal(await page.textContent('#updateNotes'), 'เร็วขึ้น\nแก้ <b>บั๊ก</b>');
  assert.equal(await page.$eval('#updateNotes', (notes) => notes.innerText), 'เร็วขึ้น\nแก้ <b>บั๊ก</b>');
  assert.equal(await page.isVisible('#updateBar'), true);
  assert.deepEqual(await page.$$eval('#updateBar p', (lines) => lines.map((line) => line.textContent)), ['มีเวอร์ชันใหม่ 0.2.6', 'อัปเดตได้หลังจบการประชุม']);
  assert.equal(await page.$('#updateBar [data-update-now]'), null);
  // Neither the callout nor the button installs while recording, not even a click that gets past the
  // disabled button.
  await page.$eval('#btnUpdateInstall', (button) => {
    button.disabled = false;
    button.click();
    button.disabled = true;
  });
  assert.equal(await page.evaluate(() => window.__fake.names().includes('update_install')), false);

  await page.evaluate(() => window.__fake.emit('live-ended', 'desktop-x'));
  assert.deepEqual(await status(page), { text: 'มีเวอร์ชันใหม่ 0.2.6', err: false });
  assert.equal(await page.isEnabled('#btnUpdateInstall'), true);
  assert.equal(await page.textContent('#updateBar [data-update-now]'), 'อัปเดตและเปิดใหม่');

  // The callout's link installs; while installing the callout steps aside.
  await page.evaluate(() => window.__fake.hold('update_install'));
  await page.click('#updateBar [data-update-now]');
  await waitCalls(page, 'update_install');
  assert.equal(await page.isHidden('#updateBar'), true);
  assert.equal(await page.isDisabled('#btnUpdateCheck'), true);
  assert.equal(await page.isDisabled('#btnUpdateInstall'), true);
});

test('"update-progress" without a total shows half; the download, the install and a refusal', async () => {
  const { page } = await browser.open('index.html');
  await openCard(page);
  await page.evaluate(() => window.__fake.emit('update-available', { version: '0.3.0' }));
  assert.equal(await page.isHidden('#updateNotes'), true);
  assert.equal(await page.isHidden('#updateMeter'), true);

  await page.evaluate(() => window.__fake.hold('update_install'));
  await page.click('#btnUpdateInstall');
  await waitCalls(page, 'update_install');
  assert.equal(await page.isVisible('#updateMeter'), true);
  assert.equal(await meter(page), '0%');
  assert.deepEqual(await status(page), { text: 'กำลังดาวน์โหลดเวอร์ชัน 0.3.0… แอปจะเปิดใหม่เองเมื่อเสร็จ', err: false });

  await page.evaluate(() => window.__fake.emit('update-progress', { downloaded: 262144, total: null }));
  assert.equal(await meter(page), '50%');
  await page.evaluate(() => window.__fake.emit('update-progress', { downloaded: 900000 }));
  assert.equal(await meter(page), '50%');
  assert.match((await status(page)).text, /^กำลังดาวน์โหลด/); // never "installing" without a total
  await page.evaluate(() => window.__fake.emit('update-progress', { downloaded: 333, total: 1000 }));
  assert.equal(await meter(page), '33%');
  await page.evaluate(() => window.__fake.emit('update-progress', { downloaded: 1000, total: 1000 }));
  assert.equal(await meter(page), '100%');
  assert.deepEqual(await status(page), { text: 'กำลังติดตั้ง แอปจะปิดแล้วเปิดใหม่เอง', err: false });

  // The install is refused: its text in red, idle again, the offer still there.
  await page.evaluate(() => {
    window.__fake.reject('update_install', 'ไฟล์อัปเดตตรวจสอบไม่ผ่าน จึงไม่ได้ติดตั้ง ลองใหม่ภายหลัง');
    window.__fake.release('update_install');
  });
  await page.waitForSelector('#updateStatus.err');
  assert.equal((await status(page)).text, 'ไฟล์อัปเดตตรวจสอบไม่ผ่าน จึงไม่ได้ติดตั้ง ลองใหม่ภายหลัง');
  assert.equal(await page.isHidden('#updateMeter'), true);
  assert.equal(await page.isEnabled('#btnUpdateInstall'), true);
  assert.equal(await page.isVisible('#updateBar'), true);
  // A new announcement clears the error.
  await page.evaluate(() => window.__fake.emit('update-available', { version: '0.3.1', notes: null }));
  assert.deepEqual(await status(page), { text: 'มีเวอร์ชันใหม่ 0.3.1', err: false });
});

test('checking: busy, then the latest or an offer or an error; feed texts kept as text', async () => {
  const { page } = await browser.open('index.html');
  await openCard(page);
  await page.evaluate(() => window.__fake.hold('update_check'));
  await page.click('#btnUpdateCheck');
  await waitCalls(page, 'update_check');
  assert.deepEqual(await status(page), { text: 'กำลังตรวจหาอัปเดต…', err: false });
  assert.equal(await page.isDisabled('#btnUpdateCheck'), true);
  await page.evaluate(() => window.__fake.release('update_check'));
  await page.waitForFunction(() => !document.getElementById('btnUpdateCheck').disabled);
  assert.deepEqual(await status(page), { text: 'เป็นเวอร์ชันล่าสุดแล้ว', err: false });
  assert.equal(await page.isHidden('#btnUpdateInstall'), true);

  await page.evaluate(() =>
    window.__fake.answer('update_check', { available: true, current: '0.2.5', version: '<i>v0.3</i>', notes: '<script>x</script>', date: null }),
  );
  await page.click('#btnUpdateCheck');
  await page.waitForSelector('#btnUpdateInstall:not([hidden])');
  assert.deepEqual(await status(page), { text: 'มีเวอร์ชันใหม่ <i>v0.3</i>', err: false });
  assert.equal(await page.textContent('#updateNotes'), '<script>x</script>');
  assert.equal(await page.textContent('#updateBar p'), 'มีเวอร์ชันใหม่ <i>v0.3</i>');
  assert.equal(await page.$('#updateBar i, #updateNotes script'), null);

  // A failed check shows its text until the next check; the earlier offer stays.
  await page.evaluate(() => window.__fake.reject('update_check', 'เช็กอัปเดตไม่ได้ ตรวจอินเทอร์เน็ตแล้วลองใหม่'));
  await page.click('#btnUpdateCheck');
  await page.waitForSelector('#updateStatus.err');
  assert.equal((await status(page)).text, 'เช็กอัปเดตไม่ได้ ตรวจอินเทอร์เน็ตแล้วลองใหม่');
  assert.equal(await page.isVisible('#btnUpdateInstall'), true);
});

test('no version, no card', async () => {
  const { page, context } = await browser.open('index.html');
  await context.addInitScript(() => window.__fake.reject('app_version', 'no'));
  await page.reload();
  await page.waitForFunction(() => window.__fake.names().includes('list_models'));
  await page.click('#btnSettings');
  await page.evaluate(() => window.__fake.emit('update-available', { version: '0.2.6' }));
  assert.equal(await page.isHidden('#updateCard'), true);
  assert.equal(await page.isHidden('#updateBar'), true);
});
