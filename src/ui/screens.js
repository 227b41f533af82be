// The four screens, exactly one of them visible at a time.

const screens = {
  loading: document.getElementById('screen-loading'),
  setup: document.getElementById('screen-setup'),
  unlock: document.getElementById('screen-unlock'),
  main: document.getElementById('screen-main'),
};

// The PIN rows that take the focus when their screen is shown.
const focusOnShow = {};

export function screenElement(name) {
  return screens[name];
}

// `handle` offers focus(); the PIN screens add their rows here.
export function focusWhenShown(name, handle) {
  focusOnShow[name] = handle;
}

export function showScreen(name) {
  for (const screen of Object.values(screens)) screen.classList.add('hidden');
  screens[name].classList.remove('hidden');
  if (focusOnShow[name]) focusOnShow[name].focus();
}
