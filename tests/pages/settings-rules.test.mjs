// The Settings view's pure rules: the account initial, the e-mail check, the update status line by
// priority, the download meter and the model names.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { uiModule } from './support/modules.mjs';

const { accountInitial, initialSource, emailLooksRight, updateStatus, meterPercent, modelNaming } = await uiModule('settings/rules.js');
const { setUiLanguage } = await uiModule('kit/index.js');

test('account initial: Thai clusters by their first letter, a leading vowel sign keeps its consonant', () => {
  const cases = [
    ['เมย์', 'เม'], // vowel sign written before its consonant: both
    ['ไก่', 'ไก'], // ... the consonant without its tone mark
    ['ก้อง', 'ก'], // consonant with a tone mark and a vowel: the consonant alone
    ['สุดา ใจดี', 'ส'],
    ['น้ำ', 'น'],
    ['เ', 'เ'], // a lone vowel sign, nothing after it
    ['alice', 'A'],
    ['Émile Zola', 'É'],
    ['o\u0308scar', 'O\u0308'], // a letter with a combining mark is one cluster, kept whole
    ['42 Street', '4'],
    ['', '?'],
  ];
  for (const [text, initial] of cases) assert.equal(accountInitial(text), initial, text);
});

test('account initial source: the name, else the address before its at sign, else the address', () => {
  const cases = [
    ['  Nok  ', 'nok@example.com', 'Nok'],
    ['   ', 'somchai@example.com', 'somchai'],
    ['', 'a@b@example.com', 'a'],
    ['', '@example.com', '@example.com'],
    ['', 'no-at-sign', 'no-at-sign'],
  ];
  for (const [name, email, source] of cases) assert.equal(initialSource(name, email), source, `${name}|${email}`);
  assert.equal(accountInitial(initialSource('', 'เอก@example.com')), 'เอ');
});

test('e-mail check before any code is sent', () => {
  const good = ['a@b.c', '  user@example.com  ', 'first.last@mail.example.co.th', 'ชื่อ@ตัวอย่าง.ไทย'];
  const bad = ['', 'user', 'user@example', 'user@.com', '@example.com', 'user@example.', 'us er@example.com', 'a@b@c.d', 'user@exa mple.com'];
  for (const email of good) assert.equal(emailLooksRight(email), true, email);
  for (const email of bad) assert.equal(emailLooksRight(email), false, email);
});

test('update status: the first state that applies wins; err exactly with an error text', () => {
  setUiLanguage('th', false);
  const offer = { available: true, current: '0.2.5', version: '0.2.6', notes: null };
  const latest = { available: false, current: '0.2.5', version: '0.2.5', notes: null };
  const state = (fields) => ({ version: '0.2.5', info: null, phase: 'idle', error: '', downloadFinished: false, ...fields });
  const cases = [
    [state({ phase: 'checking', info: offer }), true, 'กำลังตรวจหาอัปเดต…'],
    [state({ phase: 'installing', info: offer, downloadFinished: true }), false, 'กำลังติดตั้ง แอปจะปิดแล้วเปิดใหม่เอง'],
    [state({ phase: 'installing', info: offer }), false, 'กำลังดาวน์โหลดเวอร์ชัน 0.2.6… แอปจะเปิดใหม่เองเมื่อเสร็จ'],
    [state({ phase: 'installing', info: latest }), false, 'กำลังดาวน์โหลดเวอร์ชัน … แอปจะเปิดใหม่เองเมื่อเสร็จ'],
    [state({ info: offer, error: 'เช็กอัปเดตไม่ได้' }), true, 'เช็กอัปเดตไม่ได้'],
    [state({ info: offer }), true, 'มีเวอร์ชัน 0.2.6 อัปเดตได้หลังจบการประชุม'],
    [state({ info: offer }), false, 'มีเวอร์ชันใหม่ 0.2.6'],
    [state({ info: { ...offer, version: '' } }), false, 'เป็นเวอร์ชันล่าสุดแล้ว'], // nothing to offer without a version
    [state({ info: latest }), false, 'เป็นเวอร์ชันล่าสุดแล้ว'],
    [state({}), false, ''],
  ];
  for (const [given, recording, text] of cases) {
    const status = updateStatus(given, recording);
    assert.equal(status.text, text);
    assert.equal(status.error, given.error !== '', text);
  }
  setUiLanguage('en', false);
  assert.equal(updateStatus(state({ info: offer }), true).text, 'Version 0.2.6 is available. You can update after the meeting.');
  setUiLanguage('th', false);
});

test('download meter: rounded percent of the total, at most 100, half when the size is unknown', () => {
  const cases = [
    [0, 1000, 0],
    [333, 1000, 33],
    [335, 1000, 34],
    [1000, 1000, 100],
    [1500, 1000, 100],
    [12345, 0, 50],
    [12345, null, 50],
    [12345, undefined, 50],
  ];
  for (const [downloaded, total, percent] of cases) assert.equal(meterPercent(downloaded, total), percent, `${downloaded}/${total}`);
});

test('model names on the single-model card', () => {
  setUiLanguage('th', false);
  assert.deepEqual(modelNaming('typhoon-turbo-q5_0', 'anything'), { name: 'Typhoon Whisper', description: 'ภาษาไทย · แม่นกับเสียงคนคุยกันจริง' });
  assert.deepEqual(modelNaming('small', 'Small — เบา สำหรับเครื่องสเปกต่ำ'), { name: 'Small', description: 'เบา สำหรับเครื่องสเปกต่ำ' });
  assert.deepEqual(modelNaming('x', 'A — b — c'), { name: 'A', description: 'b — c' });
  assert.deepEqual(modelNaming('x', 'No dash'), { name: 'No dash', description: '' });
});
