// The texts the page sends to the AI engines: the summary prompt, the one-meeting context and the
// question prompt, and the summary formats. Pure functions over a meeting document.
import { dateTimeLabel } from '../kit/format.ts';
import { translate, uiLanguage } from '../kit/i18n.ts';
import { UserError, type Prompt, type PromptBuilders, type SummaryFormat } from '../kit/store-types.ts';
import type { Meeting } from './meeting.ts';
import { hasLines, lines, minutesOf, platformLabel, platformName, speakers, startedAt, titleOf, transcriptText } from './meeting.ts';
import { FORMATS } from './summaries.ts';

const SUMMARY_TH = [
  "คุณเป็นผู้ช่วยจดบันทึกการประชุม งานของคุณคืออ่าน transcript แล้วเขียนสรุปการประชุมเป็นภาษาไทย",
  "",
  "เกี่ยวกับ transcript:",
  "- มาจากคำบรรยายอัตโนมัติ (live captions) ของโปรแกรมประชุม จึงมีคำผิด คำพ้องเสียง และประโยคขาดๆ หายๆ เยอะ",
  "  เช่น \"ซีซี\" อาจกลายเป็น \"ซีซั่น\", ชื่อสินค้าหรือศัพท์เทคนิคอาจถูกถอดผิด",
  "- ให้ตีความจากบริบททั้งการประชุม แก้คำที่ถอดผิดให้ถูกเมื่อมั่นใจจากบริบท ถ้าไม่มั่นใจให้ใช้คำกลางๆ และอย่าแต่งข้อมูลที่ไม่มีในการประชุม",
  "- ภาษาอังกฤษที่คนในห้องใช้ปนไทย (เช่น SKU, product, consult) ให้คงไว้ตามที่ใช้",
  "",
  "บรรทัดแรกของคำตอบต้องเป็น \"ชื่อเรื่อง: \" ตามด้วยชื่อการประชุมสั้น ๆ 3-8 คำ ที่บอกว่าคุยเรื่องอะไร (เช่น \"ชื่อเรื่อง: แผนแคมเปญโปรโมชันปลายปี\") ระบบจะใช้บรรทัดนี้ตั้งชื่อการประชุม",
  "",
  "ถ้า transcript แทบไม่มีเนื้อหาการประชุม (เช่น ทดสอบเสียง ทักทายกันไม่กี่ประโยค หรือถอดเสียงอ่านไม่ออกเกือบทั้งหมด) ให้ตอบแค่บรรทัดชื่อเรื่อง ตามด้วย 1-2 ประโยคว่ามีอะไรบ้าง ไม่ต้องใส่หัวข้ออื่น",
  "",
  "รูปแบบผลลัพธ์ (Markdown) หลังบรรทัดชื่อเรื่อง ใช้หัวข้อตามนี้ ตามลำดับ:",
  "",
  "## ภาพรวม",
  "2-4 ประโยค ว่าประชุมเรื่องอะไร ได้ข้อสรุปหลักอะไร",
  "",
  "## ประเด็นหลักที่คุย",
  "จัดกลุ่มเป็นหัวข้อย่อย (bullet ระดับแรกเป็นชื่อหัวข้อ, bullet ซ้อนเป็นรายละเอียด) ใส่ตัวเลข หน่วย ชื่อ ที่มีในการประชุมให้ครบ",
  "",
  "## สิ่งที่ต้องทำต่อ (Action Items)",
  "แต่ละรายการเป็น checkbox: \"- [ ] **ผู้รับผิดชอบ**: งานที่ต้องทำ (กำหนดเวลา ถ้ามี)\"",
  "ถ้าไม่ชัดว่าใครรับผิดชอบ ให้เขียน **ยังไม่ระบุ**",
  "",
  "## เรื่องที่ยังค้าง / ต้องตัดสินใจ",
  "คำถามหรือการตัดสินใจที่ยังไม่ได้ข้อสรุป",
  "",
  "## สรุปสั้น",
  "3 bullet ที่คนไม่ได้เข้าประชุมควรรู้",
  "",
  "ตอบเฉพาะสรุปตามรูปแบบนี้ ไม่ต้องมีคำนำหรือคำลงท้าย"
].join('\n');
const SUMMARY_EN = [
  "You are a meeting note-taker. Read the transcript and write a meeting summary in English.",
  "",
  "About the transcript:",
  "- It comes from automatic speech recognition or live captions, so expect misheard words, homophones and broken sentences. Product names and jargon are often wrong.",
  "- Interpret from the context of the whole meeting. Fix a misheard word only when the context makes you confident; otherwise use neutral wording. Never add facts that were not in the meeting.",
  "- If people spoke another language (e.g. Thai), still write the summary in English, keeping names and terms as they were used.",
  "",
  "The first line of your reply must be \"Title: \" followed by a short meeting name of 3-8 words saying what it was about (e.g. \"Title: Year-end promotion plan\"). It is used to name the meeting.",
  "",
  "If the transcript has almost no meeting content (a sound check, a few greetings, or speech recognition that is mostly unreadable), reply with just the title line and 1-2 sentences on what is there, with no other headings.",
  "",
  "Output format (Markdown) after the title line, these headings in this order:",
  "",
  "## Overview",
  "2-4 sentences: what the meeting was about and the main outcomes.",
  "",
  "## Key discussion points",
  "Group into topics (top-level bullet = topic, nested bullets = details). Keep every number, unit and name mentioned.",
  "",
  "## Action items",
  "Each item is a checkbox: \"- [ ] **Owner**: task (deadline, if any)\"",
  "If the owner is unclear, write **Unassigned**.",
  "",
  "## Open questions / decisions needed",
  "Questions or decisions that were not settled.",
  "",
  "## TL;DR",
  "3 bullets someone who missed the meeting should know.",
  "",
  "Reply with the summary only, no preamble or sign-off."
].join('\n');
const QUESTION_TH = [
  "คุณเป็นผู้ช่วยที่ตอบคำถามเกี่ยวกับการประชุมหนึ่งครั้ง โดยใช้เฉพาะข้อมูลใน transcript (และสรุป ถ้ามี) ที่ให้มา",
  "",
  "- transcript มาจากการถอดเสียงอัตโนมัติ อาจมีคำผิด ให้ตีความจากบริบท",
  "- ตอบเป็นภาษาไทย กระชับ ตรงคำถาม ใช้ bullet ถ้ามีหลายข้อ",
  "- อ้างเวลาที่เกี่ยวข้องในรูป [mm:ss] จาก transcript เมื่อทำได้",
  "- ถ้าในการประชุมไม่มีข้อมูลที่ถาม ให้บอกตรงๆ ว่า \"ไม่พบในการประชุมนี้\" อย่าเดาหรือแต่งเพิ่ม"
].join('\n');
const QUESTION_EN = [
  "You answer questions about one meeting, using only the transcript (and summary, if given).",
  "",
  "- The transcript comes from automatic speech recognition and may contain misheard words; interpret from context.",
  "- Answer in English, concise and to the point. Use bullets when there are several items.",
  "- Cite relevant times as [mm:ss] from the transcript when you can.",
  "- If the meeting doesn't contain the answer, say \"Not found in this meeting\". Don't guess or make things up."
].join('\n');

// Summaries follow the language of the meeting's text: English when Latin letters clearly dominate.
export function textLanguage(meeting: Meeting): 'th' | 'en' {
  const text = lines(meeting)
    .map((line) => line.text)
    .join(' ');
  const thai = (text.match(/[\u0E00-\u0E7F]/g) ?? []).length;
  const latin = (text.match(/[A-Za-z]/g) ?? []).length;
  if (thai === 0 && latin === 0) return uiLanguage() === 'en' ? 'en' : 'th';
  return thai >= latin / 2 ? 'th' : 'en';
}

export function summaryPrompt(meeting: Meeting): Prompt {
  if (!hasLines(meeting)) throw new UserError(translate('การประชุมนี้ยังไม่มีข้อความให้สรุป'));
  const title = titleOf(meeting);
  const started = dateTimeLabel(startedAt(meeting));
  const minutes = minutesOf(meeting);
  const who = speakers(meeting);
  const english = textLanguage(meeting) === 'en';
  const header = english
    ? [
        `Meeting: ${title}`,
        `App: ${platformLabel(meeting)}`,
        `Started: ${started} (about ${minutes} min)`,
        `Speakers: ${who.length > 0 ? who.join(', ') : 'unknown'}`,
      ]
    : [
        `ชื่อการประชุม: ${title}`,
        `โปรแกรม: ${platformName(meeting)}`,
        `เริ่ม: ${started} (ประมาณ ${minutes} นาที)`,
        `ผู้เข้าร่วมที่พูด: ${who.length > 0 ? who.join(', ') : "ไม่ทราบ"}`,
      ];
  return {
    system: english ? SUMMARY_EN : SUMMARY_TH,
    user: `${header.join('\n')}\n\n<transcript>\n${transcriptText(meeting)}\n</transcript>`,
  };
}

// What a question about one meeting is answered from: the title, the stored summary, the transcript.
export function meetingContext(meeting: Meeting): string {
  const parts = [`ชื่อการประชุม: ${titleOf(meeting)}`];
  if (typeof meeting['summary'] === 'string' && meeting['summary']) parts.push(`<summary>\n${meeting['summary']}\n</summary>`);
  parts.push(`<transcript>\n${transcriptText(meeting)}\n</transcript>`);
  return parts.join('\n\n');
}

export function questionPrompt(meeting: Meeting, question: string): Prompt {
  if (!hasLines(meeting)) throw new UserError(translate('การประชุมนี้ยังไม่มีข้อความ'));
  const english = uiLanguage() === 'en';
  return {
    system: english ? QUESTION_EN : QUESTION_TH,
    user: `${meetingContext(meeting)}\n\n${english ? 'Question: ' : "คำถาม: "}${question.trim()}`,
  };
}

export function summaryFormats(): SummaryFormat[] {
  return FORMATS.map((format) => ({ id: format.id, label: translate(format.label), hint: translate(format.hint) }));
}

export const PROMPTS: PromptBuilders = { summaryPrompt, questionPrompt, meetingContext, formats: summaryFormats };
