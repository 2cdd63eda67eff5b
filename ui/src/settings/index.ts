// The Settings view of the main window: its markup, the version and update card, the settings form
// and the account card, wired in that order at start-up; and the sidebar's setup warning.
import { setHtml } from '../kit/html.ts';
import { wireAccount, type AccountHooks } from './account.ts';
import { settingsMarkup } from './markup.ts';
import { wireSettingsForm } from './settings-view.ts';
import { wireUpdates, type RecordingFlag } from './updates.ts';

export { goToAccount } from './account.ts';
export { lookAtModels, showTheme } from './settings-view.ts';
export { setupCheck } from './setup-check.ts';

export function setupSettings(hooks: RecordingFlag & AccountHooks): void {
  setHtml(document.getElementById('settings')!, settingsMarkup());
  wireUpdates(hooks);
  wireSettingsForm();
  wireAccount(hooks);
}
