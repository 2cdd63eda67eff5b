// Runs first in both pages, before the style sheets: the theme last applied, for the first paint.
try {
  const theme = localStorage.getItem('duvuzav.theme');
  if (theme === 'light' || theme === 'dark') document.documentElement.setAttribute('data-theme', theme);
} catch {
  // Without storage the page follows the system's preference.
}
