// Speaker avatars (a hue from the name, the initials) and the marks of meeting apps.
import { html, Markup } from './html.ts';
import { iconMarkup } from './graphics.ts';

export const AVATAR_HUES = [158, 212, 262, 18, 330, 190, 42, 288] as const;

// The same name gets the same hue on every page and in both windows.
export function avatarHue(name: string): number {
  let hash = 0;
  for (const character of name) hash = (Math.imul(hash, 31) + (character.codePointAt(0) ?? 0)) | 0;
  return AVATAR_HUES[Math.abs(hash) % AVATAR_HUES.length] ?? AVATAR_HUES[0];
}

const LATIN_START = /^[A-Za-z]/;
const LEADING_VOWEL = /^[\u0E40-\u0E44]/;

function firstCharacter(word: string): string {
  const first = [...word.replace(LEADING_VOWEL, '')][0];
  return first ?? '?';
}

export function avatarInitials(name: string): string {
  const words = name.trim().split(/\s+/).filter((word) => word.length > 0);
  const first = words[0];
  if (first === undefined) return '?';
  const second = words[1];
  const initials =
    second !== undefined && LATIN_START.test(first) ? firstCharacter(first) + firstCharacter(second) : firstCharacter(first);
  return initials.toUpperCase();
}

export function avatarMarkup(name: string, size = 28): Markup {
  return html`<span class="avatar" title="${name}" style="--h:${avatarHue(name)};width:${size}px;height:${size}px;font-size:${Math.round(size * 0.42)}px">${avatarInitials(name)}</span>`;
}

// The same avatar for the rows of a transcript, which repeat it hundreds of times: its size comes from
// the row's style rules and its hue from a rule per hue (styles: `.avatar[data-h]`), so that every
// avatar of a speaker is styled alike and the web view keeps one style for them all rather than one
// per row.
export function rowAvatarMarkup(name: string): Markup {
  return html`<span class="avatar" title="${name}" data-h="${avatarHue(name)}">${avatarInitials(name)}</span>`;
}

interface Platform {
  name: string;
  color: string;
  letter: string;
}

const PLATFORMS: Readonly<Record<string, Platform>> = {
  meet: { name: 'Google Meet', color: '#1e8e3e', letter: 'M' },
  teams: { name: 'Microsoft Teams', color: '#5b5fc7', letter: 'T' },
  zoom: { name: 'Zoom', color: '#0b5cff', letter: 'Z' },
  webex: { name: 'Webex', color: '#07c160', letter: 'W' },
  other: { name: 'การประชุม', color: '#667085', letter: '' },
};

// Display names by platform; shown through the translator, so only the Thai one changes in English.
export const platformNames: Readonly<Record<string, string>> = Object.fromEntries(
  Object.entries(PLATFORMS).map(([key, platform]) => [key, platform.name]),
);

export function platformMark(platform: string, size = 32): Markup {
  const known = Object.prototype.hasOwnProperty.call(PLATFORMS, platform) ? PLATFORMS[platform] : undefined;
  const mark = known ?? PLATFORMS['other']!;
  const inside = mark.letter ? html`${mark.letter}` : iconMarkup('video', Math.round(size * 0.55));
  return html`<span class="pmark" style="--pm:${mark.color};width:${size}px;height:${size}px">${inside}</span>`;
}
