// The desktop store binding: how the meetings workspace reads and writes meetings, transcribes audio
// and reaches the AI engines. Every AI request reads the settings again and goes to the cloud service
// or to the local AI tool chosen in `summaryEngine`.
import { errorText, invoke } from '../kit/bridge.ts';
import { html } from '../kit/html.ts';
import { translate, uiLanguage } from '../kit/i18n.ts';
import { UserError, type Action, type AiReply, type AskAllRequest, type Meeting, type Prompt, type PromptBuilders, type Refining, type StoreChange, type SummaryCost } from '../kit/store-types.ts';

// The meetings whose refine runs or waits, as the native side tells of them: its live state lists them
// (read at load and again later), its events tell of each change. The live state may be read while an
// event is on its way, so a list read does not undo news of a meeting heard after it was asked for.
export function createRefines() {
  const table = new Map<string, number | null>();
  // The number of the last news heard of each meeting.
  const heard = new Map<string, number>();
  let news = 0;
  const watchers: ((id: string) => void)[] = [];

  const put = (id: string, progress: number | null | undefined) => {
    const had = table.has(id);
    const before = table.get(id);
    if (progress === undefined) table.delete(id);
    else table.set(id, progress);
    if (had !== table.has(id) || before !== progress) for (const watcher of watchers) watcher(id);
  };
  const hear = (id: string, progress: number | null | undefined) => {
    heard.set(id, ++news);
    put(id, progress);
  };
  const fraction = (value: unknown): number | null =>
    typeof value === 'number' && Number.isFinite(value) ? Math.min(1, Math.max(0, value)) : null;

  return {
    get: (id: string): Refining | undefined => (table.has(id) ? { progress: table.get(id)! } : undefined),
    // Called with a meeting's id whenever its refine starts waiting, moves on or ends.
    watch(watcher: (id: string) => void): void {
      watchers.push(watcher);
    },
    waiting: (id: string) => hear(id, null),
    running: (id: string, progress: unknown) => hear(id, fraction(progress) ?? 0),
    done: (id: string) => hear(id, undefined),
    // Taken right before the live state is asked for; `listed` is given it with the answer.
    mark: () => news,
    // The live state's list ({id, progress}), for every meeting not heard of since `asked`.
    listed(entries: unknown, asked: number): void {
      const listed = new Map<string, number | null>();
      for (const entry of Array.isArray(entries) ? entries : []) {
        const id = (entry as { id?: unknown } | null)?.['id'];
        if (typeof id === 'string') listed.set(id, fraction((entry as { progress?: unknown })['progress']));
      }
      const ids = new Set([...table.keys(), ...listed.keys()]);
      for (const id of ids) if ((heard.get(id) ?? 0) <= asked) put(id, listed.has(id) ? listed.get(id)! : undefined);
    },
  };
}

export type Refines = ReturnType<typeof createRefines>;

export interface StoreHooks {
  // The account card of the Settings view, where the sign-in link of a blocked summary leads.
  goToAccount(): void;
  // The meeting this app records now, whose lines come with the "transcript" events.
  recordedMeeting(): string | undefined;
}

interface Settings {
  summaryEngine?: string;
}

interface CloudStatus {
  email?: string | null;
  accountUrl?: string;
}

export function engineLabels(): Record<string, string> {
  return {
    cloud: 'Duvuzav Cloud',
    'claude-cli': translate('Claude Code (ในเครื่อง)'),
    'codex-cli': translate('Codex (ในเครื่อง)'),
  };
}

async function engine(): Promise<string> {
  const settings = await invoke<Settings>('get_settings');
  return settings.summaryEngine ?? 'cloud';
}

// AI operations fail only with UserErrors: a rejection's text becomes the message.
async function userErrors<T>(run: () => Promise<T>): Promise<T> {
  try {
    return await run();
  } catch (reason) {
    throw reason instanceof UserError ? reason : new UserError(errorText(reason));
  }
}

export function createDesktopStore(prompts: PromptBuilders, hooks: StoreHooks) {
  const labels = engineLabels();
  const refines = createRefines();
  const listeners: ((change?: StoreChange) => void)[] = [];
  const labelOf = (name: string) => labels[name] ?? name;

  const local = async (name: string, prompt: Prompt): Promise<AiReply> => {
    const text = await invoke<string>('summarize_cli', { engine: name, system: prompt.system, user: prompt.user });
    return { text, model: labelOf(name) };
  };

  const store = {
    // The list's view of the meetings: each document without its lines (`listing` says how many there
    // are and when the last one was said). Never save one: read the meeting with `get` first.
    list: () => invoke<Meeting[]>('list_meetings'),
    // How often the text occurs in each meeting (title, summary, lines' texts and speakers), by id.
    search: (query: string) => invoke<Record<string, number>>('search_meetings', { query }),
    async get(id: string): Promise<Meeting | undefined> {
      const meeting = await invoke<Meeting | null>('get_meeting', { id });
      return meeting ?? undefined;
    },
    save: (meeting: Meeting) => invoke<null>('save_meeting', { meeting }),
    remove: (id: string) => invoke<null>('delete_meeting', { id }),
    onChange(callback: (change?: StoreChange) => void): void {
      listeners.push(callback);
    },
    // The refine of a meeting while it runs or waits; its lines are about to be replaced then.
    refining: (id: string) => refines.get(id),
    onRefining: (callback: (id: string) => void) => refines.watch(callback),
    recordedMeeting: () => hooks.recordedMeeting(),
    transcribe: (pcm: string, prompt: string, lang: string) => invoke<string>('transcribe_pcm', { pcm, prompt, lang }),
    transcribeCost: () => ({ note: translate('ถอดเสียงในเครื่องนี้ด้วยโมเดลของแอป ฟรี เสียงไม่ออกจากเครื่อง') }),
    importSource: (_value?: unknown) => 'desktop',

    async summaryCost(_meeting: Meeting): Promise<SummaryCost> {
      const name = await engine();
      if (name === 'cloud') {
        const status = await invoke<CloudStatus>('cloud_status');
        if (!status.email) {
          return {
            engine: labels['cloud']!,
            blocked: true,
            note: html`${translate('ยังไม่ได้เข้าสู่ระบบ Duvuzav')} <a href="#" data-act="go-account">${translate('เข้าสู่ระบบ')}</a>`,
          };
        }
        return { engine: labels['cloud']!, formats: prompts.formats() };
      }
      const found = await invoke<{ claude?: boolean; codex?: boolean }>('detect_cli');
      const codex = name === 'codex-cli';
      if (codex ? found.codex : found.claude) return { engine: labelOf(name) };
      return {
        engine: labelOf(name),
        blocked: true,
        note: html`${translate('ไม่พบ {name} ในเครื่อง เลือก AI อื่นในตั้งค่า', { name: codex ? 'Codex' : 'Claude Code' })}`,
      };
    },

    // The partial-text callback is part of the workspace's contract; the desktop engines answer whole.
    summarize(meeting: Meeting, _partial?: ((text: string) => void) | null, format?: string | null): Promise<AiReply> {
      return userErrors(async () => {
        const name = await engine();
        const prompt = prompts.summaryPrompt(meeting);
        if (name === 'cloud') return invoke<AiReply>('cloud_summarize', { meetingText: prompt.user, format: format || 'general' });
        return local(name, prompt);
      });
    },

    ask(meeting: Meeting, question: string): Promise<AiReply> {
      return userErrors(async () => {
        const name = await engine();
        if (name === 'cloud') return invoke<AiReply>('cloud_ask', { context: prompts.meetingContext(meeting), question, lang: uiLanguage() });
        return local(name, prompts.questionPrompt(meeting, question));
      });
    },

    askAll(request: AskAllRequest): Promise<AiReply> {
      return userErrors(async () => {
        const name = await engine();
        if (name === 'cloud')
          return invoke<AiReply>('cloud_ask', { context: request.context, question: request.question, lang: uiLanguage(), mode: 'all' });
        return local(name, { system: request.system, user: request.user });
      });
    },

    actions: {
      async list(): Promise<Action[]> {
        const status = await invoke<CloudStatus>('cloud_status');
        if (!status.email) return [];
        const answer = await invoke<{ actions?: Action[] }>('cloud_actions');
        return answer.actions ?? [];
      },
      async save(action: Action): Promise<Action> {
        return (await invoke<{ action: Action }>('cloud_action_save', { action })).action;
      },
      remove: (id: string) => invoke<null>('cloud_action_delete', { id }),
    },

    share: {
      signedIn: async () => Boolean((await invoke<CloudStatus>('cloud_status')).email),
      create: (share: Record<string, unknown>) => invoke<{ url: string; expiresAt: number | null }>('cloud_share', { share }),
      open(url: string): void {
        invoke('open_url', { url }).catch((reason) => alert(errorText(reason)));
      },
      manageUrl: async () => (await invoke<CloudStatus>('cloud_status')).accountUrl,
    },

    goToAccount: () => hooks.goToAccount(),
  };

  const runListeners = (change?: StoreChange) => {
    for (const listener of listeners) listener(change);
  };
  return { store, runListeners, refines };
}

export type DesktopStore = ReturnType<typeof createDesktopStore>['store'];
