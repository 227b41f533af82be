// The colour theme: "light", "dark" or "system" (following the system's look), kept in the
// web view's local storage under `theme`, the one thing the page stores itself.

const THEME_KEY = 'theme';
const darkQuery = window.matchMedia('(prefers-color-scheme: dark)');

// Storage that refuses access must not stop the start-up: the page then follows the system.
export function storedTheme() {
  try {
    return localStorage.getItem(THEME_KEY) ?? 'system';
  } catch (e) {
    console.error('Failed to read the theme:', e);
    return 'system';
  }
}

function applyTheme(theme) {
  const value = theme === 'system' ? (darkQuery.matches ? 'dark' : 'light') : theme;
  document.documentElement.setAttribute('data-theme', value);
}

// The Settings dialog's choice: stored, then shown at once.
export function setTheme(theme) {
  try {
    localStorage.setItem(THEME_KEY, theme);
  } catch (e) {
    console.error('Failed to store the theme:', e);
  }
  applyTheme(theme);
}

export function initTheme() {
  applyTheme(storedTheme());
  darkQuery.addEventListener('change', () => {
    if (storedTheme() === 'system') applyTheme('system');
  });
}
