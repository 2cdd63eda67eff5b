// The Settings view's rules that need no page: the account initial, the e-mail check, the update
// card's status line and meter, and how a speech model is named on the model card.
import { translate } from '../kit/i18n.ts';

const LEADING_VOWEL = /^[\u0E40-\u0E44]$/;
const THAI_CONSONANT = /^[\u0E01-\u0E2E]/;

// Grapheme clusters by Thai rules, or code points where the browser cannot segment.
function clusters(text: string): string[] {
  if (typeof Intl === 'object' && typeof Intl.Segmenter === 'function')
    return [...new Intl.Segmenter('th', { granularity: 'grapheme' }).segment(text)].map((part) => part.segment);
  return [...text];
}

// The text the account's initial is taken from: the name, else the e-mail before its at sign, else
// the whole e-mail.
export function initialSource(name: string, email: string): string {
  const trimmed = name.trim();
  if (trimmed) return trimmed;
  const at = email.indexOf('@');
  return (at > 0 ? email.slice(0, at) : '') || email;
}

// One letter for the round account mark. A vowel sign written before its consonant keeps that
// consonant with it; a Thai consonant drops its tone and vowel marks.
export function accountInitial(text: string): string {
  const parts = clusters(text);
  const first = parts[0];
  if (first === undefined) return '?';
  if (LEADING_VOWEL.test(first)) return (first + ([...(parts[1] ?? '')][0] ?? '')).toUpperCase();
  if (THAI_CONSONANT.test(first)) return [...first][0]!.toUpperCase();
  return first.toUpperCase();
}

const EMAIL = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;

// Something, an at sign, something, a full stop and something: enough to catch a typo before sending.
export function emailLooksRight(email: string): boolean {
  return EMAIL.test(email.trim());
}

export interface UpdateInfo {
  available: boolean;
  current?: string;
  version?: string | null;
  notes?: string | null;
  date?: string | null;
}

export type UpdatePhase = 'idle' | 'checking' | 'installing';

export interface UpdateState {
  version: string; // the running version, empty until known
  info: UpdateInfo | null;
  phase: UpdatePhase;
  error: string;
  downloadFinished: boolean;
}

// The newer version on offer, or null.
export function offeredVersion(info: UpdateInfo | null): string | null {
  if (!info || info.available !== true || typeof info.version !== 'string' || info.version === '') return null;
  return info.version;
}

// The status line under the version: the first that applies wins.
export function updateStatus(state: UpdateState, recording: boolean): { text: string; error: boolean } {
  const offered = offeredVersion(state.info);
  const error = state.error !== '';
  const say = (text: string) => ({ text, error });
  if (state.phase === 'checking') return say(translate('กำลังตรวจหาอัปเดต…'));
  if (state.phase === 'installing' && state.downloadFinished) return say(translate('กำลังติดตั้ง แอปจะปิดแล้วเปิดใหม่เอง'));
  if (state.phase === 'installing') return say(translate('กำลังดาวน์โหลดเวอร์ชัน {v}… แอปจะเปิดใหม่เองเมื่อเสร็จ', { v: offered ?? '' }));
  if (error) return say(state.error);
  if (offered !== null && recording) return say(translate('มีเวอร์ชัน {v} อัปเดตได้หลังจบการประชุม', { v: offered }));
  if (offered !== null) return say(translate('มีเวอร์ชันใหม่ {v}', { v: offered }));
  if (state.info) return say(translate('เป็นเวอร์ชันล่าสุดแล้ว'));
  return say('');
}

// How full the installer download meter is, in percent; half when the size is not known.
export function meterPercent(downloaded: number, total: number | null | undefined): number {
  if (!total) return 50;
  return Math.min(100, Math.round((downloaded * 100) / total));
}

const THAI_MODEL = 'typhoon-turbo-q5_0';

// The name and the one-line description of a model on the single-model card.
export function modelNaming(id: string, label: string): { name: string; description: string } {
  if (id === THAI_MODEL) return { name: 'Typhoon Whisper', description: translate('ภาษาไทย · แม่นกับเสียงคนคุยกันจริง') };
  const cut = label.indexOf(' — ');
  return cut < 0 ? { name: label, description: '' } : { name: label.slice(0, cut), description: label.slice(cut + 3) };
}

// What a failed model download says: the native side's text, in the interface's language where the
// page knows it (the download had no network); other texts as the native side gave them.
const DOWNLOAD_WITHOUT_NETWORK = 'ดาวน์โหลดไม่สำเร็จ: ต่อเซิร์ฟเวอร์ดาวน์โหลดไม่ได้ ตรวจอินเทอร์เน็ตแล้วลองใหม่';

export function downloadFailureText(message: string): string {
  return message === DOWNLOAD_WITHOUT_NETWORK ? translate(DOWNLOAD_WITHOUT_NETWORK) : message;
}
