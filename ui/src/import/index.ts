// Importing files into the meetings workspace: the list's import button opens the dialog.
import type { MeetingsView } from '../workspace/meetings-view.ts';
import { createImporter, type ImportStore } from './dialog.ts';

export function setupImport(view: MeetingsView, store: ImportStore) {
  const importer = createImporter(store, view);
  view.extend({ importFile: () => importer.open() });
  return importer;
}
