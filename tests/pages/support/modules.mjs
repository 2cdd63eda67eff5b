// The page modules as the build compiled them for the tests (ui-test in the build folder).
import { pathToFileURL } from 'node:url';

export const UI_TEST = process.env.UI_TEST ?? new URL('../../../build/ui-test', import.meta.url).pathname;

export function uiModule(path) {
  return import(pathToFileURL(`${UI_TEST}/${path}`).href);
}
