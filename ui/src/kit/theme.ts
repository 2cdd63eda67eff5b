// Light, dark or automatic. The native setting `theme` is the one of record; each page mirrors the value
// it last applied in browser storage, so the next first paint (theme-boot) already has it.
export type Theme = 'auto' | 'light' | 'dark';

export const THEME_KEY = 'duvuzav.theme';

export function applyTheme(value: unknown): Theme {
  const theme: Theme = value === 'light' || value === 'dark' ? value : 'auto';
  if (theme === 'auto') document.documentElement.removeAttribute('data-theme');
  else document.documentElement.setAttribute('data-theme', theme);
  try {
    localStorage.setItem(THEME_KEY, theme);
  } catch {
    // The next first paint then follows the system until the page applies the setting.
  }
  return theme;
}

// Wires the radios named "theme" under `root`; returns a function that checks the radio of a value
// without applying or reporting it.
export function bindThemeChoice(root: ParentNode, initial: string, onChange: (theme: Theme) => void): (value: string) => void {
  const radios = () => [...root.querySelectorAll<HTMLInputElement>('input[type="radio"][name="theme"]')];
  const check = (value: string) => {
    for (const radio of radios()) radio.checked = radio.value === value;
  };
  check(initial);
  for (const radio of radios()) {
    radio.addEventListener('change', () => {
      if (radio.checked) onChange(applyTheme(radio.value));
    });
  }
  return check;
}
