// The Thai → English text table, one part per area of the pages; both pages carry all of it.
import { CORE_TEXTS } from './core.ts';
import { SETTINGS_TEXTS } from './settings.ts';
import { WORKSPACE_TEXTS } from './workspace.ts';

export const TEXT_PARTS: readonly Readonly<Record<string, string>>[] = [CORE_TEXTS, WORKSPACE_TEXTS, SETTINGS_TEXTS];

export const TEXTS: ReadonlyMap<string, string> = new Map(TEXT_PARTS.flatMap((part) => Object.entries(part)));
