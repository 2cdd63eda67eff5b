// A meeting store inside the fake bridge (list, search, get, save, delete answered from a map, with the
// native list's rules: only meetings worth showing, newest first, without their lines) and a few
// meetings to fill it.

// Runs in the page after the fake bridge. Saves are recorded in window.__store.saves.
function installStore(meetings) {
  const docs = new Map(meetings.map((meeting) => [meeting.id, meeting]));
  const kept = (m) => (Array.isArray(m.entries) && m.entries.length > 0) || m.status === 'live' || 'summary' in m;
  const key = (m) => (Number.isInteger(m.startedAt) && m.startedAt >= 0 ? m.startedAt : 0);
  const store = { docs, saves: [], get: (id) => structuredClone(docs.get(id)) };
  window.__store = store;
  const listed = () => [...docs.values()].filter(kept).sort((a, b) => key(b) - key(a));
  // As the native list answers: each document without its lines, and what the list needs of them.
  window.__fake.answer('list_meetings', () =>
    structuredClone(listed()).map(({ entries, ...rest }) => {
      const lines = Array.isArray(entries) ? entries : [];
      const last = lines.at(-1);
      const lastT = typeof last?.t === 'number' ? last.t : 0;
      return { ...rest, listing: { lines: lines.length, lastT } };
    }),
  );
  // Matches per field, lower-cased, not overlapping.
  const count = (text, query) => {
    if (typeof text !== 'string') return 0;
    const haystack = text.toLowerCase();
    let n = 0;
    for (let at = haystack.indexOf(query); at !== -1; at = haystack.indexOf(query, at + query.length)) n++;
    return n;
  };
  window.__fake.answer('search_meetings', ({ query }) => {
    const needle = query.toLowerCase();
    const found = {};
    if (!needle) return found;
    for (const m of listed()) {
      let n = count(m.title, needle) + count(m.summary, needle);
      for (const line of Array.isArray(m.entries) ? m.entries : []) n += count(line?.text, needle) + count(line?.speaker, needle);
      if (n > 0 && typeof m.id === 'string') found[m.id] = n;
    }
    return found;
  });
  window.__fake.answer('get_meeting', ({ id }) => structuredClone(docs.get(id) ?? null));
  window.__fake.answer('save_meeting', ({ meeting }) => {
    if (typeof meeting?.id !== 'string') throw new Error('meeting has no id');
    docs.set(meeting.id, meeting);
    store.saves.push(meeting);
    return null;
  });
  window.__fake.answer('delete_meeting', ({ id }) => {
    docs.delete(id);
    return null;
  });
}

export function storeScript(meetings) {
  return `(${installStore})(${JSON.stringify(meetings)})`;
}

const HOUR = 3_600_000;
const DAY = 24 * HOUR;

// Lines: [speaker, text] pairs, 20 s apart, with recording-style ids.
export function entries(pairs, step = 20_000) {
  return pairs.map(([speaker, text], index) => ({ id: `${(index * step).toString(36)}-${index + 1}`, speaker, text, t: index * step }));
}

// Four meetings over today, yesterday and an older day, seen at `now` (15:00 local time).
export function sampleMeetings(now) {
  return [
    {
      id: 'desktop-today',
      title: 'ประชุมงบประมาณไตรมาส 3',
      platform: 'zoom',
      startedAt: now - 2 * HOUR,
      endedAt: now - 2 * HOUR + 32 * 60_000,
      status: 'ended',
      entries: entries([
        ['ฉัน', 'สวัสดีครับ วันนี้คุยเรื่องงบประมาณ'],
        ['ฉัน', 'เริ่มจากยอดขายเดือนที่แล้ว'],
        ['คุณเมย์', 'ยอดขายโต 12% ครับ budget ยังเหลือ'],
        ['ฉัน', 'ดีมาก งั้นเพิ่มงบโฆษณาอีกนิด'],
        ['คุณเมย์', 'ได้ครับ ส่งแผนให้ภายในวันศุกร์'],
      ]),
      tags: ['ลูกค้า', 'ด่วน'],
      folder: 'ทีมขาย',
    },
    {
      id: 'desktop-morning',
      title: 'Weekly sync',
      platform: 'meet',
      startedAt: now - 5 * HOUR,
      endedAt: now - 5 * HOUR + 15 * 60_000,
      status: 'summarized',
      starred: true,
      entries: entries([
        ['Me', 'Let us go through the roadmap and the budget.'],
        ['Anna', 'The release slips by one week.'],
        ['Me', 'Fine, tell the client on Monday.'],
      ]),
      summaries: {
        general: {
          text: '## Overview\nRoadmap review.\n\n## Action items\n- [ ] **Anna**: update the plan\n- [x] **Me**: tell the client\n- [ ] **Unassigned**: book a room',
          model: 'Claude Sonnet',
          at: now - 4 * HOUR,
        },
      },
      summary: '## Overview\nRoadmap review.',
      tags: ['Urgent'],
    },
    {
      id: 'desktop-yesterday',
      title: 'Teams 13/12 10:00',
      platform: 'teams',
      startedAt: now - DAY - 3 * HOUR,
      status: 'ended',
      entries: entries([
        ['ฉัน', 'ทดสอบเสียง'],
        ['ลูกค้า', 'ได้ยินชัดครับ'],
      ]),
      tags: ['urgent'],
    },
    {
      id: 'desktop-older',
      title: 'Kick-off',
      platform: 'other',
      startedAt: now - 20 * DAY,
      status: 'ended',
      entries: entries([['ฉัน', 'Kick-off of the project']]),
      folder: 'Projects',
    },
  ];
}

export const HOURS = HOUR;
export const DAYS = DAY;
