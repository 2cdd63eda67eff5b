// The account card in chromium with the fake bridge: sign-in by an e-mailed code and with Google,
// the account row and its name, workspace sync with its keep / delete / cancel choice, and the links.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { contracts, startBrowser } from './support/browser.mjs';

let browser;
before(async () => (browser = await startBrowser()));
after(async () => browser?.close());

const SIGNED_OUT = contracts.cloud_status.result;
const signedIn = (email) => ({ ...SIGNED_OUT, email });

const names = (page) => page.evaluate(() => window.__fake.names());
const callsOf = (page, name) => page.evaluate((wanted) => window.__fake.calls.filter((call) => call.name === wanted).map((call) => call.args), name);
const waitCalls = (page, name, n = 1) => page.waitForFunction(([wanted, at]) => window.__fake.names().filter((x) => x === wanted).length >= at, [name, n]);
const message = (page) => page.$eval('#acctMsg', (line) => ({ text: line.textContent, err: line.classList.contains('err') }));
const focused = (page) => page.evaluate(() => document.activeElement?.id ?? '');

// Polls a condition of the test's own side (page messages, dialogs).
async function until(condition, timeout = 10_000) {
  for (const end = Date.now() + timeout; !condition(); ) {
    if (Date.now() > end) throw new Error('timed out');
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

async function openSettings(page) {
  await page.waitForFunction(() => window.__fake.names().includes('list_models'));
  await page.click('#btnSettings');
  await waitCalls(page, 'cloud_status');
}

test('e-mail sign-in: a bad address is refused before any command, then the code flow signs in', async () => {
  const { page } = await browser.open('index.html');
  await openSettings(page);
  await page.waitForSelector('#emailSignIn:not([hidden])');
  assert.equal(await page.isVisible('#acctOut'), true);
  assert.equal(await page.isVisible('#acctIn'), false);

  for (const bad of ['nok@example', '  ', 'nok example@x.com']) {
    await page.fill('#acctEmail', bad);
    await page.click('#btnSendCode');
    assert.deepEqual(await message(page), { text: 'ใส่อีเมลให้ถูกต้องก่อน', err: true });
    assert.equal(await focused(page), 'acctEmail');
  }
  assert.equal((await names(page)).includes('cloud_send_code'), false);

  // Enter in the field sends the code (and does not save the settings form around it).
  await page.evaluate(() => window.__fake.hold('cloud_send_code'));
  await page.fill('#acctEmail', '  nok@example.com ');
  await page.press('#acctEmail', 'Enter');
  await waitCalls(page, 'cloud_send_code');
  assert.deepEqual(await message(page), { text: 'กำลังส่งรหัส…', err: false });
  assert.equal(await page.isDisabled('#btnSendCode'), true);
  await page.evaluate(() => window.__fake.release('cloud_send_code'));
  await page.waitForSelector('#acctCodeRow:not([hidden])');
  assert.deepEqual(await callsOf(page, 'cloud_send_code'), [{ email: 'nok@example.com' }]);
  assert.equal(await page.textContent('#btnSendCode'), 'ส่งรหัสอีกครั้ง');
  assert.deepEqual(await message(page), { text: 'ส่งรหัสไปที่ nok@example.com แล้ว — เช็กอีเมล (รวมถึงโฟลเดอร์ spam)', err: false });
  assert.equal(await focused(page), 'acctCode');
  assert.equal(await page.isEnabled('#btnSendCode'), true);

  // An empty code only puts the focus back; a wrong one says so.
  await page.click('#btnVerify');
  assert.equal((await names(page)).includes('cloud_verify'), false);
  await page.evaluate(() => window.__fake.reject('cloud_verify', 'code expired'));
  await page.fill('#acctCode', '111111');
  await page.press('#acctCode', 'Enter');
  await page.waitForFunction(() => document.getElementById('acctMsg').classList.contains('err'));
  assert.deepEqual(await message(page), { text: 'รหัสไม่ถูกต้องหรือหมดอายุ: code expired', err: true });

  // The right code: the card refreshes to the signed-in part and the setup check runs.
  await page.evaluate((status) => {
    window.__fake.answer('cloud_verify', 'nok@example.com');
    window.__fake.answer('cloud_status', status);
    window.__fake.answer('cloud_account', { name: '', workspaceSync: false });
  }, signedIn('nok@example.com'));
  const checks = (await names(page)).filter((name) => name === 'list_models').length;
  await page.fill('#acctCode', '482910');
  await page.click('#btnVerify');
  await page.waitForSelector('#acctIn:not([hidden])');
  assert.deepEqual((await callsOf(page, 'cloud_verify')).at(-1), { email: 'nok@example.com', code: '482910' });
  await waitCalls(page, 'list_models', checks + 1);
  assert.deepEqual(await message(page), { text: '', err: false });
  assert.equal(await page.isVisible('#acctMsg'), false);
  assert.equal(await page.inputValue('#acctCode'), '');
  assert.equal(await page.isHidden('#acctCodeRow'), true);
  assert.equal(await page.textContent('#btnSendCode'), 'ส่งรหัส');
  // A blank name: the address is the name, no second line, the initial from before the at sign.
  await page.waitForSelector('#acctSyncBox:not([hidden])');
  assert.equal(await page.textContent('#acctEmailShown'), 'nok@example.com');
  assert.equal(await page.isHidden('#acctEmailSub'), true);
  assert.equal(await page.textContent('#acctAv'), 'N');
  assert.equal(await page.getAttribute('#acctNameEdit', 'title'), 'ตั้งชื่อ');
  assert.equal((await names(page)).includes('save_settings'), false);
});

test('e-mail sign-in is offered only when the service says so', async () => {
  for (const answers of [{ cloud_auth_options: { email: false } }, { cloud_auth_options: {} }]) {
    const { page } = await browser.open('index.html', { answers });
    await openSettings(page);
    assert.equal(await page.isHidden('#emailSignIn'), true);
  }
  const { page, context } = await browser.open('index.html');
  await context.addInitScript(() => window.__fake.reject('cloud_auth_options', 'offline'));
  await page.reload();
  await waitCalls(page, 'cloud_auth_options');
  await openSettings(page);
  assert.equal(await page.isHidden('#emailSignIn'), true);
});

test('Google sign-in: busy while the browser round trip runs, cancel shows no error; a failure does', async () => {
  const { page } = await browser.open('index.html');
  await openSettings(page);
  await page.evaluate(() => window.__fake.hold('cloud_google_sign_in'));
  await page.click('#acctOut [data-google-signin]');
  await waitCalls(page, 'cloud_google_sign_in');
  assert.equal(await page.isDisabled('#acctOut [data-google-signin]'), true);
  assert.equal(await page.textContent('#acctOut .g-label'), 'ทำต่อในเบราว์เซอร์…');
  assert.equal(await page.isVisible('#googleWait'), true);
  // A second start while one runs is refused: the button is disabled, and a click that gets through
  // anyway starts no second run.
  await page.$eval('#acctOut [data-google-signin]', (button) => {
    button.disabled = false;
    button.click();
    button.disabled = true;
  });
  assert.equal((await callsOf(page, 'cloud_google_sign_in')).length, 1);

  await page.click('#googleCancel');
  await waitCalls(page, 'cloud_google_cancel');
  await page.evaluate(() => {
    window.__fake.reject('cloud_google_sign_in', 'ยกเลิกการเข้าสู่ระบบด้วย Google แล้ว');
    window.__fake.release('cloud_google_sign_in');
  });
  await page.waitForSelector('#googleWait', { state: 'hidden' });
  assert.deepEqual(await message(page), { text: 'ยกเลิกการเข้าสู่ระบบด้วย Google แล้ว', err: false });
  assert.equal(await page.isEnabled('#acctOut [data-google-signin]'), true);
  assert.equal(await page.textContent('#acctOut .g-label'), 'เข้าสู่ระบบด้วย Google');

  await page.evaluate(() => window.__fake.reject('cloud_google_sign_in', 'หมดเวลาเข้าสู่ระบบด้วย Google ลองใหม่อีกครั้ง'));
  await page.click('#acctOut [data-google-signin]');
  await page.waitForFunction(() => document.getElementById('acctMsg').classList.contains('err'));
  assert.equal((await message(page)).text, 'หมดเวลาเข้าสู่ระบบด้วย Google ลองใหม่อีกครั้ง');

  // From a dialog elsewhere in the page: the dialog closes, the account card shows, the sign-in runs.
  await page.click('#btnMeetings');
  await page.evaluate((status) => {
    window.__fake.answer('cloud_google_sign_in', 'nok@example.com');
    window.__fake.answer('cloud_status', status);
    const dialog = document.createElement('dialog');
    dialog.className = 'modal';
    const button = document.createElement('button');
    button.type = 'button';
    button.setAttribute('data-google-signin', '');
    button.textContent = 'Google';
    dialog.append(button);
    document.body.append(dialog);
    dialog.showModal();
  }, signedIn('nok@example.com'));
  await page.click('dialog.modal [data-google-signin]');
  await page.waitForSelector('#acctIn:not([hidden])');
  assert.equal(await page.isVisible('#settings'), true);
  assert.equal(await page.$eval('dialog.modal', (dialog) => dialog.open), false);
  assert.equal((await callsOf(page, 'cloud_google_sign_in')).length, 3);
});

test('signed in: the name by the grapheme rule, edited in place; account links; sign-out', async () => {
  const { page, messages } = await browser.open('index.html', {
    answers: {
      cloud_status: signedIn('may@example.com'),
      cloud_account: { name: '  เมย์ <img src=x onerror=alert(1)>  ', workspaceSync: false, plan: 'free' },
    },
  });
  await openSettings(page);
  await page.waitForSelector('#acctSyncBox:not([hidden])');
  assert.equal(await page.textContent('#acctEmailShown'), 'เมย์ <img src=x onerror=alert(1)>');
  assert.equal(await page.textContent('#acctEmailSub'), 'may@example.com');
  assert.equal(await page.textContent('#acctAv'), 'เม');
  assert.equal(await page.getAttribute('#acctNameEdit', 'aria-label'), 'แก้ชื่อ');
  assert.equal(await page.isChecked('#acctSync'), false);
  assert.equal(await page.isHidden('#syncNowWrap'), true);

  // The pencil opens a small form; Escape closes it and gives the focus back to the pencil.
  await page.click('#acctNameEdit');
  assert.equal(await page.inputValue('.acct-name-form input'), 'เมย์ <img src=x onerror=alert(1)>');
  assert.equal(await page.isHidden('#acctEmailShown'), true);
  await page.press('.acct-name-form input', 'Escape');
  assert.equal(await page.$('.acct-name-form'), null);
  assert.equal(await focused(page), 'acctNameEdit');

  // Saving: the name as typed goes out; a refusal keeps the form; the stored name is drawn.
  await page.click('#acctNameEdit');
  await page.fill('.acct-name-form input', ' ก้อง ');
  await page.evaluate(() => window.__fake.reject('cloud_set_name', 'name too long'));
  await page.press('.acct-name-form input', 'Enter');
  await page.waitForFunction(() => document.getElementById('acctMsg').textContent === 'name too long');
  assert.equal(await page.isEnabled('.acct-name-form button[type="submit"]'), true);
  await page.evaluate(() => window.__fake.answer('cloud_set_name', { name: 'ก้อง' }));
  await page.click('.acct-name-form button[type="submit"]');
  await page.waitForSelector('.acct-name-form', { state: 'detached' });
  assert.deepEqual((await callsOf(page, 'cloud_set_name')).map((args) => args.name), [' ก้อง ', ' ก้อง ']);
  assert.equal(await page.textContent('#acctEmailShown'), 'ก้อง');
  assert.equal(await page.textContent('#acctAv'), 'ก');
  assert.equal((await names(page)).includes('save_settings'), false);

  // Manage account, the help pages beside it, and their failures.
  await page.click('#btnManage');
  await page.evaluate((status) => window.__fake.answer('cloud_status', status), { ...signedIn('may@example.com'), accountUrl: 'https://cloud.example/account/' });
  await page.click('[data-help-link]');
  await waitCalls(page, 'open_url', 2);
  assert.deepEqual(await callsOf(page, 'open_url'), [{ url: 'https://cloud.duvuzav.example/account' }, { url: 'https://cloud.example/help/' }]);
  await page.evaluate(() => window.__fake.reject('open_url', 'not a web link'));
  await page.click('#btnManage');
  await page.waitForFunction(() => document.getElementById('acctMsg').textContent === 'not a web link');
  assert.equal((await message(page)).err, true);
  await page.click('[data-help-link]');
  await until(() => messages.includes('dialog: not a web link'));

  // Sign-out: the signed-out part, the message cleared, the setup check.
  await page.evaluate((status) => window.__fake.answer('cloud_status', status), SIGNED_OUT);
  const checks = (await names(page)).filter((name) => name === 'list_models').length;
  await page.click('#btnSignOut');
  await page.waitForSelector('#acctOut:not([hidden])');
  await waitCalls(page, 'list_models', checks + 1);
  assert.equal(await page.isHidden('#acctIn'), true);
  assert.deepEqual(await message(page), { text: '', err: false });
  assert.deepEqual(messages.filter((text) => text.startsWith('pageerror')), []);
});

test('workspace sync: on with a background sync; off asks keep, delete or cancel; sync now', async () => {
  const { page } = await browser.open('index.html', {
    answers: { cloud_status: signedIn('nok@example.com'), cloud_account: { name: 'Nok', workspaceSync: true } },
  });
  await openSettings(page);
  await page.waitForSelector('#syncNowWrap:not([hidden])');
  assert.equal(await page.isChecked('#acctSync'), true);
  await waitCalls(page, 'cloud_sync_now'); // the background sync, at most one a minute

  // Unchecking only asks; "cancel" leaves sync on and sends nothing.
  const before = await names(page);
  await page.uncheck('#acctSync');
  assert.equal(await page.isVisible('#acctSyncOff'), true);
  await page.click('[data-sync-off="cancel"]');
  assert.equal(await page.isHidden('#acctSyncOff'), true);
  assert.equal(await page.isChecked('#acctSync'), true);
  assert.deepEqual(await names(page), before);

  for (const [choice, deleteCloud, text] of [
    ['keep', false, 'ปิดซิงก์แล้ว ประวัติที่ขึ้นไปแล้วยังอยู่บนเว็บ'],
    ['delete', true, 'ปิดซิงก์และลบประวัติบนเว็บแล้ว'],
  ]) {
    await page.uncheck('#acctSync');
    await page.click(`[data-sync-off="${choice}"]`);
    await page.waitForFunction((t) => document.getElementById('acctMsg').textContent === t, text);
    assert.deepEqual((await callsOf(page, 'cloud_workspace_sync')).at(-1), { enabled: false, deleteCloud });
    await page.waitForFunction(() => document.getElementById('acctSync').checked); // the service still says on
  }
  await page.evaluate(() => window.__fake.answer('cloud_account', { name: 'Nok', workspaceSync: false }));
  await page.uncheck('#acctSync');
  await page.click('[data-sync-off="keep"]');
  await page.waitForSelector('#syncNowWrap', { state: 'hidden' });
  assert.equal(await page.isChecked('#acctSync'), false);

  await page.evaluate(() => window.__fake.answer('cloud_account', { name: 'Nok', workspaceSync: true }));
  await page.check('#acctSync');
  await page.waitForFunction(() => document.getElementById('acctMsg').textContent === 'เปิดซิงก์แล้ว การประชุมจะขึ้นใน Workspace เอง');
  assert.deepEqual((await callsOf(page, 'cloud_workspace_sync')).at(-1), { enabled: true, deleteCloud: false });
  await page.waitForSelector('#syncNowWrap:not([hidden])');

  await page.evaluate(() => window.__fake.reject('cloud_workspace_sync', 'เชื่อมต่อไม่ได้'));
  await page.uncheck('#acctSync');
  await page.click('[data-sync-off="keep"]');
  await page.waitForFunction(() => document.getElementById('acctMsg').classList.contains('err'));
  assert.equal((await message(page)).text, 'เชื่อมต่อไม่ได้');
  await page.waitForFunction(() => document.getElementById('acctSync').checked && !document.getElementById('acctSync').disabled);

  // Sync now: a count, nothing to send, a failure.
  for (const [answer, text, err] of [
    [3, 'ซิงก์แล้ว 3 การประชุม', false],
    [0, 'ทุกการประชุมซิงก์แล้ว', false],
  ]) {
    await page.evaluate((n) => window.__fake.answer('cloud_sync_now', n), answer);
    await page.click('#btnSyncNow');
    await page.waitForFunction((t) => document.getElementById('acctMsg').textContent === t, text);
    assert.equal((await message(page)).err, err);
  }
  await page.evaluate(() => window.__fake.reject('cloud_sync_now', 'HTTP 500'));
  await page.click('#btnSyncNow');
  await page.waitForFunction(() => document.getElementById('acctMsg').textContent === 'HTTP 500');
  assert.equal((await message(page)).err, true);
  await page.click('#btnWorkspace');
  await waitCalls(page, 'open_url');
  assert.deepEqual(await callsOf(page, 'open_url'), [{ url: 'https://cloud.duvuzav.example/workspace' }]);
});

test('the question that switches sync off stays open through a look while sync is on; a sign-out closes it', async () => {
  const { page } = await browser.open('index.html', {
    answers: { cloud_status: signedIn('nok@example.com'), cloud_account: { name: 'Nok', workspaceSync: true } },
  });
  await openSettings(page);
  await page.waitForSelector('#syncNowWrap:not([hidden])');
  const look = async () => {
    const reads = (await callsOf(page, 'cloud_account')).length;
    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await waitCalls(page, 'cloud_account', reads + 1);
  };
  const shown = async () => [await page.isVisible('#acctSyncOff'), await page.isChecked('#acctSync')];

  await page.uncheck('#acctSync');
  await look();
  assert.deepEqual(await shown(), [true, false]);
  await page.click('[data-sync-off="keep"]');
  await waitCalls(page, 'cloud_workspace_sync');
  assert.deepEqual(await callsOf(page, 'cloud_workspace_sync'), [{ enabled: false, deleteCloud: false }]);

  // Switched off meanwhile (another window of the service): nothing is left to ask.
  await page.waitForFunction(() => document.getElementById('acctSync').checked);
  await page.uncheck('#acctSync');
  await page.evaluate(() => window.__fake.answer('cloud_account', { name: 'Nok', workspaceSync: false }));
  await look();
  assert.deepEqual(await shown(), [false, false]);

  // A question open at sign-out is gone at the next sign-in.
  await page.evaluate(() => window.__fake.answer('cloud_account', { name: 'Nok', workspaceSync: true }));
  await look();
  await page.uncheck('#acctSync');
  await page.evaluate((status) => window.__fake.answer('cloud_status', status), SIGNED_OUT);
  await page.click('#btnSignOut');
  await page.waitForSelector('#acctOut:not([hidden])');
  await page.evaluate((status) => window.__fake.answer('cloud_status', status), signedIn('nok@example.com'));
  await look();
  assert.deepEqual(await shown(), [false, true]);
});

test('an account that fails: the sync box hides, or the signed-out part shows when the session ended', async () => {
  const { page } = await browser.open('index.html', { answers: { cloud_status: signedIn('nok@example.com') } });
  await page.evaluate(() => window.__fake.reject('cloud_account', 'ติดต่อ Duvuzav Cloud ไม่ได้'));
  await openSettings(page);
  await page.waitForFunction(() => document.getElementById('acctMsg').textContent !== '');
  assert.equal(await page.isVisible('#acctIn'), true);
  assert.equal(await page.isHidden('#acctSyncBox'), true);
  assert.deepEqual(await message(page), { text: 'ติดต่อ Duvuzav Cloud ไม่ได้', err: true });

  // The service ended the session meanwhile: the status asked again has no e-mail, and the card
  // shows the signed-out part.
  await page.evaluate(() => window.__fake.hold('cloud_account'));
  await page.evaluate(() => window.dispatchEvent(new Event('focus')));
  await waitCalls(page, 'cloud_account', 2);
  await page.evaluate((status) => {
    window.__fake.answer('cloud_status', status);
    window.__fake.release('cloud_account');
  }, SIGNED_OUT);
  await page.waitForSelector('#acctOut:not([hidden])');
  assert.equal(await page.isHidden('#acctIn'), true);
});

test('goToAccount from an account link: any open dialog closes, the card shows, Google sign-in has the focus', async () => {
  const { page } = await browser.open('index.html');
  await page.waitForFunction(() => window.__fake.names().includes('list_models'));
  await page.evaluate(() => {
    const dialog = document.createElement('dialog');
    dialog.className = 'modal';
    const link = document.createElement('a');
    link.href = '#';
    link.setAttribute('data-account-link', '');
    link.textContent = 'sign in';
    dialog.append(link);
    document.body.append(dialog);
    dialog.showModal();
  });
  await page.click('[data-account-link]');
  await page.waitForFunction(() => document.activeElement?.matches('#acctOut [data-google-signin]'));
  assert.equal(await page.isVisible('#settings'), true);
  assert.equal(await page.$eval('dialog.modal', (dialog) => dialog.open), false);
  assert.equal(await page.evaluate(() => location.hash), '');
});
